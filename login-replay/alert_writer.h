// Printing the plugin's alerts as JSON Lines.
#pragma once

#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <ostream>
#include <string>

namespace login_replay {

// Writes each alert as one compact JSON line (no indentation, UTF-8 kept as is) to a
// borrowed stream, flushing after every line so that alerts and standard-error lines
// appear in the order they happened (unless told not to: the backtest flushes with each
// of its commits instead, since a write per alert would cost it more than the alert).
class AlertWriter {
 public:
  // `with_source`: wrap each alert as {"file":FILE,"line":LINE,"alert":ALERT}.
  AlertWriter(std::ostream &out, bool with_source, bool flush_each_line = true);

  // Writes every element of `result` when it is an array, or `result` itself when the
  // plugin left some other non-null value there. Gives the number of lines written.
  unsigned long long WriteResult(const Json::Value &result, const std::string &file,
                                 unsigned long long line);

 private:
  void WriteOne(const Json::Value &alert, const std::string &file, unsigned long long line);

  std::ostream &out_;
  bool with_source_;
  bool flush_each_line_;
  std::unique_ptr<Json::StreamWriter> writer_;
};

}  // namespace login_replay
