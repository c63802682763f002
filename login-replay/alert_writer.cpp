#include "alert_writer.h"

namespace login_replay {

AlertWriter::AlertWriter(std::ostream &out, bool with_source, bool flush_each_line)
    : out_(out), with_source_(with_source), flush_each_line_(flush_each_line) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  writer_.reset(builder.newStreamWriter());
}

unsigned long long AlertWriter::WriteResult(const Json::Value &result, const std::string &file,
                                            unsigned long long line) {
  if (result.isNull()) return 0;
  if (!result.isArray()) {
    WriteOne(result, file, line);
    return 1;
  }
  for (const Json::Value &alert : result) WriteOne(alert, file, line);
  return result.size();
}

void AlertWriter::WriteOne(const Json::Value &alert, const std::string &file,
                           unsigned long long line) {
  if (with_source_) {
    Json::Value wrapped(Json::objectValue);
    wrapped["file"] = file;
    wrapped["line"] = Json::Value::UInt64(line);
    wrapped["alert"] = alert;
    writer_->write(wrapped, &out_);
  } else {
    writer_->write(alert, &out_);
  }
  out_ << '\n';
  if (flush_each_line_) out_.flush();
}

}  // namespace login_replay
