# The Tarnwick browser host, built from source. Homebrew's post-install step
# runs in a sandbox that may not write in the user's home or in /Library, so
# registering with the browsers is left to the caveats.
class TarnwickHost < Formula
  desc "Native-messaging host of the Tarnwick desktop application"
  homepage "https://tarnwick.example/"
  url "https://tarnwick.example/releases/tarnwick-host-0.1.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"
  license :cannot_represent

  depends_on "cmake" => :build
  depends_on "ninja" => :build
  depends_on "nlohmann-json" => :build
  depends_on macos: :big_sur

  def install
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja",
           "-DTARNWICK_BUILD_TESTS=OFF", "-DTARNWICK_BUILD_BENCH=OFF", *std_cmake_args
    system "cmake", "--build", "build"
    system "cmake", "--install", "build"
  end

  def caveats
    <<~EOS
      To let your browsers start the host, register it (for you alone):
        tarnwick-register install
      and check that each browser would start it:
        tarnwick-register doctor
      Registering again after an upgrade is not needed: the registration
      names the host through #{opt_libexec}, which upgrades keep.
      Before uninstalling, remove the registration:
        tarnwick-register uninstall
    EOS
  end

  test do
    # A ping, framed as a browser frames it: the length in native byte order.
    request = '{"type":"ping","browser":"chrome"}'
    reply = pipe_output("#{libexec}/tarnwick/tarnwick-host", [request.bytesize].pack("L") + request, 0)
    assert_equal [11].pack("L") + '{"ok":true}', reply
    assert_match "registers by default", shell_output("#{bin}/tarnwick-register --version")
  end
end
