/*
 * Formats PDF objects into a 64 KiB buffer that is flushed to the output stream. Positions are
 * bytes already passed on plus bytes still buffered, so offsets and stream lengths need no
 * seeking. Begin records where an object starts, and Finish turns these offsets into the
 * cross-reference table.
 */
#include "devices/pdf_writer.h"

#include <cstdio>

namespace devices {
namespace {
constexpr std::size_t kBufferBytes = std::size_t(1) << 16;
}

PdfWriter::PdfWriter(vcl::TStream& out) : out_(out) {
  buffer_.reserve(kBufferBytes * 2);
  // A binary file from the second line on, as the format asks.
  Put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

int PdfWriter::NewObject() {
  offsets_.push_back(0);
  return int(offsets_.size());
}

void PdfWriter::Begin(int number) {
  // Taken before the header is buffered: with 70000 bytes flushed and 120 buffered, the object
  // starts at 70120.
  offsets_[std::size_t(number) - 1] = offset_ + buffer_.size();
  Put(std::to_string(number));
  Put(" 0 obj\n");
}

void PdfWriter::Object(int number, std::string_view body) {
  Begin(number);
  Put(body);
  Put("\nendobj\n");
}

void PdfWriter::StreamObject(int number, std::string_view dict, const void* data, std::size_t size) {
  Begin(number);
  Put("<<");
  Put(dict);
  Put(" /Length ");
  Put(std::to_string(size));
  Put(">>\nstream\n");
  Put(data, size);
  Put("\nendstream\nendobj\n");
}

void PdfWriter::BeginStream(int number, std::string_view dict) {
  // The length is not known yet, so the dictionary refers to an object reserved here. Until
  // EndStream no other object may be written, or its bytes would land inside this stream.
  streamLength_ = NewObject();
  Begin(number);
  Put("<<");
  Put(dict);
  Put(" /Length ");
  Put(std::to_string(streamLength_));
  Put(" 0 R>>\nstream\n");
  streamStart_ = offset_ + buffer_.size();
}

void PdfWriter::StreamData(const void* data, std::size_t size) { Put(data, size); }

void PdfWriter::EndStream() {
  // Measured before the newline ahead of endstream, which is not data.
  const std::uint64_t length = offset_ + buffer_.size() - streamStart_;
  Put("\nendstream\nendobj\n");
  Object(streamLength_, std::to_string(length));
}

void PdfWriter::Finish(int catalog, int info) {
  const std::uint64_t xref = offset_ + buffer_.size();
  Put("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
  char entry[24];
  for (std::uint64_t at : offsets_) {
    // An entry must be exactly 20 bytes, hence the zero padding and the space before the newline.
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(at));
    Put(entry);
  }
  Put("trailer\n<</Size " + std::to_string(offsets_.size() + 1) + " /Root " + std::to_string(catalog) +
      " 0 R /Info " + std::to_string(info) + " 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  Flush();
  if (error_) std::rethrow_exception(error_);
}

void PdfWriter::Put(std::string_view s) { Put(s.data(), s.size()); }

void PdfWriter::Put(const void* data, std::size_t size) {
  // With 60000 bytes buffered, 10000 more would pass 65536, so the old bytes go out first, which
  // keeps the order.
  if (buffer_.size() + size > kBufferBytes) {
    Flush();
    if (size > kBufferBytes) {  // large data goes straight through
      if (!error_) try {
          out_.Write(data, std::int64_t(size));
        } catch (...) {
          error_ = std::current_exception();
        }
      offset_ += size;
      return;
    }
  }
  buffer_.append(static_cast<const char*>(data), size);
}

void PdfWriter::Flush() {
  if (buffer_.empty()) return;
  if (!error_) try {
      out_.Write(buffer_.data(), std::int64_t(buffer_.size()));
    } catch (...) {
      error_ = std::current_exception();
    }
  offset_ += buffer_.size();
  buffer_.clear();
}

}  // namespace devices
