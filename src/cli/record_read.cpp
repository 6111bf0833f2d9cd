// Reading records back from report files, and the filter of the records command.
#include "cli/record_read.h"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace vid::cli {
namespace {

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A flat JSON object's reader: strings, numbers, true, false, null.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  void Space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' ||
                                  text_[at_] == '\n')) {
      ++at_;
    }
  }
  bool Take(char c) {
    Space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool AtEnd() {
    Space();
    return at_ == text_.size();
  }
  std::optional<std::uint32_t> Hex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return value;
  }
  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char e = text_[at_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::optional<std::uint32_t> code = Hex4();
          if (!code) return std::nullopt;
          if (*code >= 0xD800 && *code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
            at_ += 2;
            const std::optional<std::uint32_t> low = Hex4();
            if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
            code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          AppendUtf8(out, *code);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }
  // A value: its text (a number's digits as written), nullopt for null; false when malformed.
  bool Value(std::optional<std::string>* value) {
    Space();
    if (at_ >= text_.size()) return false;
    if (text_[at_] == '"') {
      *value = String();
      return value->has_value();
    }
    for (const char* word : {"null", "true", "false"}) {
      const std::string_view w(word);
      if (text_.substr(at_, w.size()) == w) {
        at_ += w.size();
        if (w == "null") value->reset(); else *value = std::string(w);
        return true;
      }
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && std::string_view("+-.eE0123456789").find(text_[at_]) !=
                                     std::string_view::npos) {
      ++at_;
    }
    if (at_ == start) return false;
    *value = std::string(text_.substr(start, at_ - start));
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

std::string ReadWhole(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::size_t FieldIndex(std::string_view name) {
  for (std::size_t i = 0; i < kReportFieldCount; ++i) {
    if (name == kReportFields[i]) return i;
  }
  return kReportFieldCount;
}

std::optional<RecordCells> ParseJsonRecord(std::string_view line, std::string* error) {
  JsonReader reader(line);
  RecordCells cells(kReportFieldCount);
  const auto fail = [error](const char* why) -> std::optional<RecordCells> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  if (!reader.Take('{')) return fail("not a JSON object");
  if (!reader.Take('}')) {
    do {
      const std::optional<std::string> key = reader.String();
      if (!key || !reader.Take(':')) return fail("a member without its name");
      std::optional<std::string> value;
      if (!reader.Value(&value)) return fail("a value that is not flat JSON");
      if (const std::size_t field = FieldIndex(*key); field < kReportFieldCount) {
        cells[field] = std::move(value);
      }
    } while (reader.Take(','));
    if (!reader.Take('}')) return fail("the object does not end");
  }
  if (!reader.AtEnd()) return fail("more after the object");
  return cells;
}

std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      row.push_back(std::move(cell));
      cell.clear();
      any = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (any || !cell.empty()) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
      }
      row.clear();
      cell.clear();
      any = false;
    } else {
      cell += c;
      any = true;
    }
  }
  if (any || !cell.empty()) {
    row.push_back(std::move(cell));
    rows.push_back(std::move(row));
  }
  return rows;
}

bool ReadReportFile(const std::string& path, std::vector<RecordRow>* rows, int* skipped,
                    std::string* error) {
  bool ok = false;
  std::string text = ReadWhole(path, &ok);
  if (!ok) {
    if (error != nullptr) *error = path + ": cannot be read";
    return false;
  }
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  const auto add = [rows](RecordCells cells) {
    RecordRow row;
    row.station = cells[FieldIndex("host")].value_or("");
    row.cells = std::move(cells);
    rows->push_back(std::move(row));
  };
  switch (ReportContentOf(text)) {
    case ReportContent::kEmpty:
      return true;
    case ReportContent::kOther:
      if (error != nullptr) *error = path + ": holds no records of this tool";
      return false;
    case ReportContent::kJsonLines: {
      std::size_t start = 0;
      while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        if (std::optional<RecordCells> cells = ParseJsonRecord(line, nullptr)) {
          add(std::move(*cells));
        } else if (skipped != nullptr) {
          ++*skipped;
        }
      }
      return true;
    }
    case ReportContent::kCsv: {
      const std::vector<std::vector<std::string>> table = ParseCsv(text);
      std::vector<std::size_t> columns;
      for (const std::string& name : table.front()) columns.push_back(FieldIndex(name));
      for (std::size_t r = 1; r < table.size(); ++r) {
        if (table[r].size() != columns.size()) {
          if (skipped != nullptr) ++*skipped;  // a row a cut run left, or a header's repeat
          continue;
        }
        RecordCells cells(kReportFieldCount);
        for (std::size_t c = 0; c < columns.size(); ++c) {
          if (columns[c] < kReportFieldCount && !table[r][c].empty()) cells[columns[c]] = table[r][c];
        }
        add(std::move(cells));
      }
      return true;
    }
  }
  return true;
}

bool Matches(const RecordFilter& filter, const RecordRow& row) {
  const auto cell = [&row](const char* name) -> const std::optional<std::string>& {
    return row.cells[FieldIndex(name)];
  };
  if (filter.since && cell("time").value_or("") < *filter.since) return false;
  if (filter.imageSha256 && cell("image_sha256") != filter.imageSha256) return false;
  if (filter.station && row.station != *filter.station) return false;
  if (filter.deviceId && cell("device_id") != filter.deviceId) return false;
  if (filter.outcome && cell("outcome") != filter.outcome) return false;
  return true;
}

}  // namespace vid::cli
