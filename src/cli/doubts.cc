// The doubts about a solution as the console spells them: the command that
// answers each of them written out in full.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace talvoren::cli {
namespace {

// A word of a command as a POSIX shell reads it back.
std::string shell_word(const std::string& w) {
  if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=./,:@%") ==
                        std::string::npos)
    return w;
  std::string q = "'";
  for (const char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The options that change no number, and those the advice replaces (the
// options of `extra` among them).
bool dropped(const std::string& a, bool& takes_value, const std::vector<std::string>& extra) {
  takes_value = false;
  if (a == "--quiet" || a == "--progress" || a == "--rational-start") return true;
  std::vector<std::string> valued = {"--threads", "--starts"};
  for (size_t e = 0; e < extra.size(); ++e) {
    if (extra[e].rfind("--", 0) != 0) continue;
    const bool flag = e + 1 == extra.size() || extra[e + 1].rfind("--", 0) == 0;
    if (flag && a == extra[e]) return true;
    if (!flag) valued.push_back(extra[e]);
  }
  for (const std::string& o : valued) {
    if (a == o) return takes_value = true;
    if (a.rfind(o + "=", 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::string rerun_command(const std::vector<std::string>& args, const std::vector<std::string>& extra) {
  std::string cmd = "talvoren";
  for (const std::string& e : extra) cmd += " " + shell_word(e);
  bool skip = false;
  for (const std::string& a : args) {
    if (skip) {
      skip = false;
      continue;
    }
    bool takes_value = false;
    if (dropped(a, takes_value, extra)) {
      skip = takes_value;
      continue;
    }
    cmd += " " + shell_word(a);
  }
  return cmd;
}

std::string console_text(const result::Warning& w, const std::vector<std::string>& args) {
  if (w.rerun.empty()) return w.text;
  std::string phrase = "run again with";
  for (const std::string& r : w.rerun) phrase += " " + r;
  const size_t at = w.text.find(phrase);
  if (at == std::string::npos) return w.text;
  return w.text.substr(0, at) + "run " + rerun_command(args, w.rerun) + w.text.substr(at + phrase.size());
}

}  // namespace talvoren::cli
