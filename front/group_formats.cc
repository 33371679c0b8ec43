// How the view writes one group (group_formats.h).
#include "front/group_formats.h"

#include <optional>

#include "front/answer_output.h"
#include "front/host_rules.h"
#include "platform/diagnostics.h"
#include "platform/host_files.h"
#include "text/ascii.h"
#include "text/json_text.h"

namespace kelto {

namespace {

// The kind of the entry at `path` as --json names it.
std::string_view KindName(const std::optional<FileKind>& kind, int err) {
  if (!kind) return IsMissingError(err) ? "gone" : "unknown";
  switch (*kind) {
    case FileKind::kRegular:
      return "f";
    case FileKind::kDirectory:
      return "d";
    case FileKind::kLink:
      return "l";
    default:
      return "o";
  }
}

// Appends `"key": "text"`, the shown `text` in UTF-8, and when it is no
// valid UTF-8 (or cannot be had in it) `, "key_bytes": "base64"` of its
// exact bytes beside it.
void AppendText(std::string* out, std::string_view key, std::string_view text) {
  *out += '"';
  *out += key;
  *out += "\": ";
  const std::optional<std::string> utf8 = JsonTextOf(text);
  if (AppendJsonString(out, utf8 ? std::string_view(*utf8) : text) && utf8) {
    return;
  }
  *out += ", \"";
  *out += key;
  *out += "_bytes\": \"";
  AppendBase64(out, text);
  *out += '"';
}

}  // namespace

GroupWriter::GroupWriter(const CommandLine& line)
    : line_(line),
      terminal_(IsTerminal(StandardOutput())),
      line_end_(ViewLineEnd()) {}

void GroupWriter::Write(std::string_view name,
                        std::vector<std::string>::iterator first,
                        std::vector<std::string>::iterator last) {
  if (line_.json) return WriteJson(name, first, last);
  if (line_.count) {
    return WriteCount(name, static_cast<std::size_t>(last - first));
  }
  WritePaths(first, last);
}

void GroupWriter::Tame(std::string& text, std::size_t from) const {
  if (!terminal_) return;
  for (std::size_t k = from; k < text.size(); ++k) {
    if (IsAsciiControl(text[k])) text[k] = '?';
  }
}

void GroupWriter::WritePaths(std::vector<std::string>::iterator first,
                             std::vector<std::string>::iterator last) {
  for (auto it = first; it != last; ++it) {
    std::string& path = *it;
    if (line_.null) {
      WriteAnswer(path);
      WriteAnswer(std::string_view("\0", 1));
      continue;
    }
    Tame(path);
    WriteAnswer(path);
    WriteAnswer(line_end_);
  }
  WriteAnswer(line_.null ? std::string_view("\0", 1) : line_end_);
}

void GroupWriter::WriteCount(std::string_view name, std::size_t paths) {
  out_ = std::to_string(paths);
  out_ += '\t';
  const std::size_t at = out_.size();
  out_ += name;
  // The name, not the tab before it, as the terminal takes it.
  if (!line_.null) Tame(out_, at);
  WriteAnswer(out_);
  WriteAnswer(line_.null ? std::string_view("\0", 1) : line_end_);
}

void GroupWriter::WriteJson(std::string_view name,
                            std::vector<std::string>::iterator first,
                            std::vector<std::string>::iterator last) {
  out_.clear();
  out_ += '{';
  AppendText(&out_, "name", name);
  out_ += ", \"count\": " + std::to_string(last - first) + ", \"entries\": [";
  for (auto it = first; it != last; ++it) {
    if (it != first) out_ += ", ";
    out_ += '{';
    AppendText(&out_, "path", *it);
    int err = 0;
    const std::optional<FileKind> kind = KindOfPath(*it, &err);
    if (!kind && !IsMissingError(err) && unknown_++ == 0) unknown_error_ = err;
    out_ += ", \"kind\": \"";
    out_ += KindName(kind, err);
    out_ += "\"}";
  }
  // JSON Lines end each object with LF on every host.
  out_ += "]}\n";
  WriteAnswer(out_);
}

void GroupWriter::Finish() {
  if (unknown_ == 0) return;
  Diagnose("cannot look at " + std::to_string(unknown_) +
           (unknown_ == 1 ? " path" : " paths") + " (" +
           ErrorText(unknown_error_) + "); " +
           (unknown_ == 1 ? "its" : "their") + " kind is \"unknown\"");
}

}  // namespace kelto
