#!/usr/bin/python3
"""The registration tool's reading of Flatpak permissions against flatpak's
and GLib's own. Generated override files (grant spellings, escapes, group
lines, duplicates, modes, negations) and user-dirs.dirs variants are read by
the tool (tests/flatpak_model_json.cpp) and by the real runtime:

- GLib's key-file reader (GLib.KeyFile, through PyGObject): the tool must
  read the same [Context] filesystems list, or refuse the file when GLib
  does;
- GLib's g_get_user_special_dir: the tool must find the same user folders;
- the installed flatpak, which normalises an override when it changes it
  (`flatpak override --user`): every directory that flatpak's reading lets
  the sandbox write, resolved as flatpak_context_export resolves it, must be
  one the tool says it may write, or the tool must be unsure of the whole
  file. The tool may be stricter, never laxer.

Usage: flatpak_differential.py MODEL_JSON [CASES]. Exits 77 (skipped) where
flatpak or PyGObject is missing. Run with Debian's /usr/bin/python3, whose
PyGObject reads GLib."""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

try:
    import gi
    gi.require_version("GLib", "2.0")
    from gi.repository import GLib
except (ImportError, ValueError):
    print("flatpak differential: SKIPPED: no PyGObject (apt-get install python3-gi)")
    sys.exit(77)
if shutil.which("flatpak") is None:
    print("flatpak differential: SKIPPED: no flatpak (apt-get install flatpak)")
    sys.exit(77)

model = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 300
seed = int(os.environ.get("TARNWICK_FLATPAK_SEED", random.randrange(1 << 30)))
rng = random.Random(seed)
APP = "org.example.App"
KEYS = ["XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR", "XDG_MUSIC_DIR",
        "XDG_PICTURES_DIR", "XDG_PUBLICSHARE_DIR", "XDG_TEMPLATES_DIR", "XDG_VIDEOS_DIR"]
XDG = {"xdg-desktop": "XDG_DESKTOP_DIR", "xdg-documents": "XDG_DOCUMENTS_DIR",
       "xdg-download": "XDG_DOWNLOAD_DIR", "xdg-music": "XDG_MUSIC_DIR",
       "xdg-pictures": "XDG_PICTURES_DIR", "xdg-public-share": "XDG_PUBLICSHARE_DIR",
       "xdg-templates": "XDG_TEMPLATES_DIR", "xdg-videos": "XDG_VIDEOS_DIR"}


def location():
    name = rng.choice(["Apps", "Docs", "A b", "Téléchargements", ".config", ".local", "x:y"])
    return rng.choice([
        "home", "~", "~/", "home/", "home/" + name, "~/" + name, "~//" + name + "/./",
        "~/" + name + "/", "~/..", "~/x/../" + name, "host", "host-os", "host-etc", "host-root",
        "xdg-download", "xdg-download/" + name, "xdg-documents", "xdg-music", "xdg-desktop",
        "xdg-videos/" + name, "xdg-config", "xdg-config/autostart", "xdg-data", "xdg-cache",
        "xdg-data/flatpak/overrides", "xdg-run/" + name, "xdg-run", "/srv/" + name, "/",
        "unknown", "~/" + name.replace("p", "\\p"), "~/" + name.replace(":", "\\:"),
        "home/" + name + "\\\\x"])


def entry():
    text = location() + rng.choice(["", "", ":ro", ":rw", ":create", ":ro:rw", ":bogus", ":"])
    if rng.random() < 0.2:
        text = "!" + text
    if rng.random() < 0.05:
        text = "!host:reset"
    return text


def escaped(item):
    """An item as a key file holds it in a list: with GLib's escapes, and
    now and then an escape GLib reads as the same character."""
    out = item.replace("\\", "\\\\").replace(";", "\\;")
    if out.startswith(" "):
        out = "\\s" + out[1:]
    if rng.random() < 0.1:
        out = out.replace("~", "\\~")  # an escape GLib refuses
    return out


def override():
    lines = []
    if rng.random() < 0.2:
        lines.append("# a comment")
    group = rng.choice(["[Context]", "[Context] ", " [Context]", "[Context]\t", "[Context]x",
                        "[Context", "[Environment]"])
    if rng.random() < 0.1:
        lines += ["[Context]", "shared=network;"]
    lines.append(group)
    for _ in range(rng.randrange(1, 3)):
        items = [escaped(entry()) for _ in range(rng.randrange(0, 5))]
        key = rng.choice(["filesystems", "filesystems", "filesystems ", "filesystems[de]"])
        lines.append(key + rng.choice(["=", " = ", "="]) + ";".join(items) +
                     rng.choice([";", "", ";;"]))
    if rng.random() < 0.1:
        lines += ["[Context]", "filesystems=" + escaped(entry()) + ";"]
    if rng.random() < 0.05:
        lines.append("not a key")
    end = rng.choice(["\n", "\r\n"])
    return end.join(lines) + end


def user_dirs(home):
    kind = rng.randrange(6)
    if kind == 0:
        return None
    lines = []
    for key in rng.sample(KEYS, rng.randrange(0, len(KEYS))):
        value = rng.choice(["$HOME/" + key.split("_")[1].capitalize(), "$HOME/Téléchargements",
                            "$HOME/", "$HOME", "$HOME/a b/", "/srv/shared", "relative", "$HOMEx"])
        lines.append(rng.choice(["", "  "]) + key + rng.choice(["=", " = "]) + '"' + value + '"')
    if rng.random() < 0.3:
        lines.append("# a comment")
    return "\n".join(lines) + "\n"


def glib_list(text):
    keyfile = GLib.KeyFile()
    data = text.encode()
    try:
        keyfile.load_from_data(text, len(data), GLib.KeyFileFlags.NONE)
    except GLib.Error:
        return None
    try:
        return keyfile.get_string_list("Context", "filesystems")
    except GLib.Error as error:
        if error.matches(GLib.key_file_error_quark(), GLib.KeyFileError.KEY_NOT_FOUND) or \
                error.matches(GLib.key_file_error_quark(), GLib.KeyFileError.GROUP_NOT_FOUND):
            return []
        return None


def glib_dirs(home):
    """GLib's own answers for a user whose home is `home`, from a fresh
    process: GLib reads them once a process."""
    script = ("import gi, json; gi.require_version('GLib','2.0'); from gi.repository import GLib;"
              "print(json.dumps({'home': GLib.get_home_dir(), 'config': GLib.get_user_config_dir(),"
              "'data': GLib.get_user_data_dir(), 'cache': GLib.get_user_cache_dir(),"
              "'special': {k: GLib.get_user_special_dir(getattr(GLib.UserDirectory, 'DIRECTORY_' + n))"
              " for k, n in %r}}))" % [(k, n) for k, n in [
                  ("XDG_DESKTOP_DIR", "DESKTOP"), ("XDG_DOCUMENTS_DIR", "DOCUMENTS"),
                  ("XDG_DOWNLOAD_DIR", "DOWNLOAD"), ("XDG_MUSIC_DIR", "MUSIC"),
                  ("XDG_PICTURES_DIR", "PICTURES"), ("XDG_PUBLICSHARE_DIR", "PUBLIC_SHARE"),
                  ("XDG_TEMPLATES_DIR", "TEMPLATES"), ("XDG_VIDEOS_DIR", "VIDEOS")]])
    environment = {"HOME": home, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    return json.loads(subprocess.run(["/usr/bin/python3", "-c", script], env=environment,
                                     capture_output=True, text=True, check=True).stdout)


def flatpak_entries(items, scratch, home):
    """The entries as flatpak reads them, normalised by `flatpak override`
    (given them as the one list of a key file GLib writes, since flatpak
    rewrites a file with duplicate keys in another order); None where
    flatpak refuses them."""
    user = os.path.join(scratch, "flatpak")
    os.makedirs(os.path.join(user, "overrides"), exist_ok=True)
    path = os.path.join(user, "overrides", APP)
    keyfile = GLib.KeyFile()
    keyfile.set_string_list("Context", "filesystems", items)
    with open(path, "w", encoding="utf-8", newline="") as out:
        out.write(keyfile.to_data()[0])
    environment = {"HOME": home, "PATH": "/usr/bin:/bin", "FLATPAK_USER_DIR": user,
                   "LANG": "C.UTF-8"}
    done = subprocess.run(["flatpak", "override", "--user", "--nodevice=kvm", APP],
                          env=environment, capture_output=True)
    if done.returncode != 0:
        return None
    with open(path, encoding="utf-8") as written:
        normalised = glib_list(written.read())
    return normalised or []


def unescape(text):
    out, at = "", 0
    while at < len(text):
        if text[at] == "\\" and at + 1 < len(text):
            out += text[at + 1]
            at += 2
        else:
            out += text[at]
            at += 1
    return out


def writable(entries, dirs):
    """What flatpak's normalised entries let the sandbox write, resolved as
    flatpak_context_export resolves them."""
    found = []
    for raw in entries:
        if raw.startswith("!"):
            continue
        mode = ""
        body = raw
        for suffix in (":ro", ":create"):
            if raw.endswith(suffix) and not raw.endswith("\\" + suffix):
                mode, body = suffix, raw[:-len(suffix)]
        if mode == ":ro":
            continue
        fs = unescape(body)
        home = dirs["home"]
        if fs == "home":
            found.append(home)
        elif fs == "host":
            found.append("/")
        elif fs in ("host-os", "host-etc"):
            found.append("/usr" if fs == "host-os" else "/etc")
        elif fs.startswith("xdg-"):
            prefix, _, rest = fs.partition("/")
            base = {"xdg-config": dirs["config"], "xdg-data": dirs["data"],
                    "xdg-cache": dirs["cache"]}.get(prefix)
            if prefix in XDG:
                base = dirs["special"][XDG[prefix]]
                if base is None or base == home:
                    continue
            if base is None:
                continue
            found.append(os.path.normpath(os.path.join(base, rest)))
        elif fs.startswith("~/"):
            found.append(os.path.normpath(os.path.join(home, fs[2:])))
        elif fs.startswith("/"):
            found.append(os.path.normpath(fs))
    return found


def within(path, directory):
    return path == directory or directory == "/" or path.startswith(directory.rstrip("/") + "/")


failures, stricter, refused = 0, 0, 0
scratch = tempfile.mkdtemp()
try:
    for case in range(count):
        home = os.path.join(scratch, "home%d" % case)
        os.makedirs(os.path.join(home, ".config"))
        dirs_text = user_dirs(home)
        if dirs_text is not None:
            with open(os.path.join(home, ".config", "user-dirs.dirs"), "w", encoding="utf-8") as out:
                out.write(dirs_text)
        text = override()
        path = os.path.join(scratch, "override%d" % case)
        with open(path, "w", encoding="utf-8", newline="") as out:
            out.write(text)
        ours = json.loads(subprocess.run(
            [model, path], env={"HOME": home, "PATH": "/usr/bin:/bin"}, capture_output=True,
            text=True, check=True).stdout)
        said = "case %d (TARNWICK_FLATPAK_SEED=%d):\n%r\nuser-dirs.dirs: %r\n" % (
            case, seed, text, dirs_text)
        # The key file, as GLib reads it.
        expected = glib_list(text)
        if expected is None:
            if not ours["refused"]:
                failures += 1
                print("GLib refuses the file, and the tool reads %r\n%s" % (ours["items"], said))
        elif ours["refused"] or ours["items"] != expected:
            failures += 1
            print("GLib reads %r, the tool %s\n%s" % (
                expected, "refuses it" if ours["refused"] else repr(ours["items"]), said))
        # The user folders, as GLib finds them (the desktop's fallback aside).
        dirs = glib_dirs(home)
        for key in KEYS:
            theirs = dirs["special"][key]
            mine = ours["userDirs"][key]
            if key == "XDG_DESKTOP_DIR" and mine is None:
                mine = os.path.join(home, "Desktop")
            if dirs_text is None and key != "XDG_DESKTOP_DIR":
                mine = None
            if theirs != mine:
                failures += 1
                print("GLib finds %s at %r, the tool at %r\n%s" % (key, theirs, mine, said))
        # What the sandbox may write, as flatpak reads the entries GLib read.
        entries = None if expected is None else flatpak_entries(expected, scratch, home)
        if entries is None:
            refused += 1
            continue
        if ours["unsure"]:
            stricter += 1
            continue
        for directory in writable(entries, dirs):
            if not any(within(directory, mine) for mine in ours["writable"]):
                failures += 1
                print("flatpak lets the sandbox write %s (%r), the tool does not say so\n%s" % (
                    directory, entries, said))
                break
        else:
            if sorted(set(writable(entries, dirs))) != sorted(set(ours["writable"])):
                stricter += 1
finally:
    shutil.rmtree(scratch)
print("flatpak differential: %d cases (seed %d): %d failures; the tool stricter in %d; "
      "flatpak refused %d" % (count, seed, failures, stricter, refused))
sys.exit(1 if failures else 0)
