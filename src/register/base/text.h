// Text the tool prints that came from elsewhere (paths above all, from
// HOME, manifests and directory listings): shown so that it can neither
// hide nor fake a line nor steer the terminal, and quoted for pasting.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::registration {

// `text` with each byte of a control character (C0, DEL and C1) or of
// invalid UTF-8 escaped as \xNN.
std::string shownText(std::string_view text);

// `text` as one word of a POSIX shell (bash, zsh, dash), to be pasted:
// plain when it holds nothing the shell would read otherwise, else in
// single quotes, with each quote, and each byte of a control character or
// of invalid UTF-8, written outside them ('\'' and $'\x0a'), so that the
// word holds no such byte of its own and no character of it can end the
// command.
std::string shellWord(const std::string& text);

}  // namespace tarnwick::registration
