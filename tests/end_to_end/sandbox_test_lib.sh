# What the sandbox tests (tests/end_to_end/flatpak_test, tests/end_to_end/snap_test) share,
# sourced by each: the skip where no sandbox can be made, the scratch
# directory and the count of failures, the host's needs against a
# runtime's C library, a recording xdg-open, native-messaging frames, and
# the system directories a sandbox's /usr stands for.

# Skips (exit 77) unless this is Linux with a bwrap that can make a
# sandbox; then makes $scratch, removed at exit.
begin_sandbox_test() { # NAME
  if [ "$(uname -s)" != Linux ] || ! command -v bwrap >/dev/null ||
    ! bwrap --ro-bind / / true 2>/dev/null; then
    echo "$1 test: SKIPPED: it needs Linux and a bwrap that can make a sandbox here"
    exit 77
  fi
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  failures=0
}

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Ends the test: SAID when nothing failed, and the status.
end_sandbox_test() { # SAID
  [ "$failures" -eq 0 ] && echo "$1"
  exit $((failures > 0))
}

# A sandbox brings its own libraries: the host may need no more than the C
# library, and none of its symbols newer than the sandbox's glibc. The
# sanitizers' runtimes are a sanitized build's own, so it is not checked.
check_host_needs() { # HOST GLIBC_VERSION WHOSE [--sanitized]
  [ -z "${4:-}" ] || return 0
  local needed newest
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  [ "$needed" = "ld-linux-x86-64.so.2 libc.so.6 " ] || [ "$needed" = "libc.so.6 " ] ||
    [ "$needed" = "ld-linux-aarch64.so.1 libc.so.6 " ] || fail "the host needs $needed"
  newest=$(readelf -V --wide "$1" | grep -o 'GLIBC_2\.[0-9]*' | sort -uV | tail -1)
  [ "$(printf '%s\nGLIBC_%s\n' "$newest" "$2" | sort -V | tail -1)" = "GLIBC_$2" ] ||
    fail "the host needs $newest, newer than $3's glibc $2"
}

# An xdg-open in DIRECTORY that records the URL it is handed in $OPENED,
# where the test can see it.
recording_opener() { # DIRECTORY
  mkdir -p "$1"
  printf '#!/bin/sh\nprintf '\''%%s\\n'\'' "$1" >>"$OPENED"\n' >"$1/xdg-open"
  chmod 755 "$1/xdg-open"
}

# MESSAGE as the browser frames it: its length, native-endian, first.
frame() {
  python3 -c 'import struct,sys; m=sys.argv[1].encode(); sys.stdout.buffer.write(struct.pack("=I",len(m))+m)' "$1"
}

# The program the manifest FILE names.
manifest_path() { # FILE
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["path"])' "$1"
}

# The bwrap words for a system whose /bin, /sbin and /lib are links into
# /usr: the same links in the sandbox, as a runtime or base has them.
merged_usr=()
for dir in bin sbin lib lib64; do
  [ -L "/$dir" ] && merged_usr+=(--symlink "usr/$dir" "/$dir")
done
