#include "app/inventory/inventory_csv.h"

#include <charconv>

#include "app/base/utf8.h"
#include "app/s3client/s3_xml.h"

namespace quarvix::inventory {

CsvRowReader::CsvRowReader(Columns columns, std::string bucket, RowSink on_row)
    : columns_(columns), bucket_(std::move(bucket)), on_row_(std::move(on_row)) {
  auto inside = [&](size_t column) { return column < columns_.count; };
  bool usable = inside(columns_.bucket) && inside(columns_.key) && (!columns_.size || inside(*columns_.size)) &&
                (!columns_.last_modified || inside(*columns_.last_modified));
  // Columns that do not fit the row leave fields_ empty: every row is then skipped.
  if (usable) fields_.resize(columns_.count);
}

void CsvRowReader::feed(std::string_view text) {
  while (!text.empty()) {
    size_t newline = text.find('\n');
    std::string_view piece = text.substr(0, newline);
    if (overlong_) {
      // The line was counted when it grew too long; wait for its end.
    } else if (pending_.size() + piece.size() > kMaxLineBytes) {
      ++skipped_;
      overlong_ = true;
      pending_.clear();
    } else if (newline != std::string_view::npos && pending_.empty()) {
      line(piece);  // the common case: the whole line is in this piece
    } else {
      pending_.append(piece);
      if (newline != std::string_view::npos) {
        line(pending_);
        pending_.clear();
      }
    }
    if (newline == std::string_view::npos) return;
    overlong_ = false;
    text.remove_prefix(newline + 1);
  }
}

void CsvRowReader::finish() {
  if (!overlong_ && !pending_.empty()) line(pending_);
  pending_.clear();
  overlong_ = false;
}

// Splits one line into fields_; false when it is not a row of columns_.count fields.
bool CsvRowReader::split(std::string_view text) {
  size_t at = 0;
  for (size_t field = 0;; ++field) {
    if (field >= fields_.size()) return false;
    std::string& out = fields_[field];
    out.clear();
    if (at < text.size() && text[at] == '"') {
      ++at;
      for (;;) {
        size_t quote = text.find('"', at);
        if (quote == std::string_view::npos) return false;  // unclosed
        out.append(text.substr(at, quote - at));
        at = quote + 1;
        if (at < text.size() && text[at] == '"') {
          out += '"';
          ++at;
          continue;
        }
        break;
      }
    } else {
      // Writers quote every field; an unquoted one is taken if it holds no quote.
      size_t end = text.find(',', at);
      std::string_view value = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
      if (value.find('"') != std::string_view::npos) return false;
      out.assign(value);
      at += value.size();
    }
    if (at == text.size()) return field + 1 == fields_.size();
    if (text[at] != ',') return false;  // text after a closing quote
    ++at;
  }
}

void CsvRowReader::line(std::string_view text) {
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (text.empty()) return;  // a blank line holds no row
  if (fields_.empty() || !split(text) || fields_[columns_.bucket] != bucket_) {
    ++skipped_;
    return;
  }
  s3client::S3Object object;
  auto key = s3client::form_decode(fields_[columns_.key]);
  if (!key || key->empty() || !is_valid_utf8(*key)) {
    ++skipped_;
    return;
  }
  object.name = std::move(*key);
  if (columns_.size) {
    const std::string& size = fields_[*columns_.size];
    // An empty size is a delete marker's or an unknown one; it does not spoil the row.
    if (!size.empty()) {
      auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), object.size);
      if (ec != std::errc() || end != size.data() + size.size()) {
        ++skipped_;
        return;
      }
    }
  }
  if (columns_.last_modified) {
    auto date = s3client::parse_timestamp(fields_[*columns_.last_modified]);
    if (!date) {
      ++skipped_;
      return;
    }
    object.mod_time = *date;
  }
  object.bucket = bucket_;
  object.ftype = "object";
  ++rows_;
  on_row_(std::move(object));
}

InventoryCsvReader::InventoryCsvReader(Columns columns, std::string bucket, RowSink on_row)
    : rows_(columns, std::move(bucket), std::move(on_row)) {}

std::expected<void, std::string> InventoryCsvReader::feed(std::span<const char> gzip_bytes) {
  return gzip_.feed(gzip_bytes, [this](std::string_view text) { rows_.feed(text); });
}

std::expected<void, std::string> InventoryCsvReader::finish() {
  auto done = gzip_.finish();
  if (!done) return done;
  rows_.finish();
  return {};
}

}  // namespace quarvix::inventory
