/*
 * Merges what the examinations of one place found, and builds the command a remedy gives for
 * pasting.
 */
#include "register/doctor/examination.h"

#include <iterator>
#include <string>

#include "register/base/command_words.h"
#include "register/base/text.h"

namespace tarnwick::registration {

void Examination::absorb(Examination part) {
  // Moves each of `part`'s lists onto the end of this one's. notStarted and selfTested are not
  // merged; callers set them themselves.
  const auto add = [](std::vector<std::string>& to, std::vector<std::string>& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  add(problems, part.problems);
  add(notes, part.notes);
  add(contract, part.contract);
  add(security, part.security);
}

// A directory named with --dir is the one place, which --system may not
// choose again: root's registration there is sudo's alone.
std::string Reinstall::command(bool systemWide, const Root& root, bool withChosen) const {
  // The sudo form needs the tool's path; with none known, every user's remedy falls back to the
  // bare tool name without sudo.
  std::string command = systemWide && !tool.empty() ? "sudo " + shellWord(tool) : words::toolName();
  command.append(" ").append(words::kInstall);
  const bool directory = !place.empty() && place.front() == words::kDir;
  // A --dir place already fixes where to write, so --system is not added to it.
  if (systemWide && !directory) command.append(" ").append(words::kSystem);
  for (const std::string& word : place) command.append(" ").append(word);
  if (withChosen) {
    for (const std::string& word : chosen) command.append(" ").append(word);
  }
  return command + words::rootWords(root);
}

}  // namespace tarnwick::registration
