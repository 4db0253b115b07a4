// The objects of a PDF file written one after another into a stream, with
// the cross-reference table at the end. Numbers are handed out first and
// objects written when they are complete, in any order; every number handed
// out must be written before Finish.
//
// The stream's errors do not escape a write: the first is kept, later
// writes do nothing, and Finish throws it, so that a device can write
// objects while the renderer's calls are under way.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/vcl.h"

namespace devices {

class PdfWriter {
 public:
  explicit PdfWriter(vcl::TStream& out);

  int NewObject();  // a number for an object written later

  // A whole object: `body` is what stands between "obj" and "endobj".
  void Object(int number, std::string_view body);
  // A stream object whose data is known: `dict` holds the entries (no
  // << >>, no /Length).
  void StreamObject(int number, std::string_view dict, const void* data, std::size_t size);
  // A stream object whose data comes in pieces; its /Length is an object
  // of its own, written by EndStream.
  void BeginStream(int number, std::string_view dict);
  void StreamData(const void* data, std::size_t size);
  void EndStream();

  // The cross-reference table and trailer; throws the stream's first error.
  void Finish(int catalog, int info);

 private:
  void Put(std::string_view s);
  void Put(const void* data, std::size_t size);
  void Flush();
  void Begin(int number);

  vcl::TStream& out_;
  std::string buffer_;
  std::uint64_t offset_ = 0;           // of the buffer's start in the file
  std::vector<std::uint64_t> offsets_;  // by object number - 1; 0: not yet written
  std::exception_ptr error_;
  int streamLength_ = 0;  // the open stream's length object
  std::uint64_t streamStart_ = 0;
};

}  // namespace devices
