// The report messages that end the printing of a run.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/context.h"

namespace talvoren {

std::vector<std::string> message_records(const records::Format& f, std::initializer_list<records::Value> items) {
  return records::edit(f, std::span<const records::Value>(items.begin(), items.size()));
}

std::string message_text(const std::vector<std::string>& records) {
  std::string message;
  for (const std::string& record : records) {
    std::string_view text = std::string_view(record).substr(record.empty() ? 0 : 1);
    const size_t b = text.find_first_not_of(' ');
    if (b == std::string_view::npos) continue;
    text = text.substr(b, text.find_last_not_of(' ') - b + 1);
    if (!message.empty()) message += ' ';
    message += text;
  }
  return message;
}

void report_stop(ReportUnits& units, const records::Format& f, std::initializer_list<records::Value> items) {
  const std::vector<std::string> records = message_records(f, items);
  for (const std::string& record : records) units.out.put(record);
  throw RunStop{message_text(records)};
}

void stop_run(ReportUnits& units, const core::Stop& stop) {
  units.out.put("0" + stop.line());
  throw RunStop{stop.message()};
}

}  // namespace talvoren
