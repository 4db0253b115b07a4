// What the engine tests share: a scratch folder per test, a known spooler
// (one 300-dpi PostScript printer) and pictures recorded in code.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/vcl/vcl.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/test_folder.h"
#include "support/test_printers.h"
#include "utils/RealMeta.h"

namespace lorvane::test {

// Lines of a text split at CR LF (a bare LF is kept in the line, so that a
// wrong line end shows).
inline std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(text.substr(start, at - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UsePrinters(env_, folder_.Path(),
                "[Test PS]\ndriver = postscript\nresolution = 300\npaper = letter\noffset = 75,75\ndefault = yes\n");
    oldMessageBox_ = vcl::Application::MessageBox;
    vcl::Application::MessageBox = [this](const std::string& text, const std::string& caption) {
      messages_.push_back(caption + "|" + text);
    };
  }
  void TearDown() override { vcl::Application::MessageBox = oldMessageBox_; }
  std::string Path(const std::string& name) const { return folder_.Sub(name); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(folder_ / name); }
  std::vector<std::string> Files() const { return FileNames(folder_.Path(), {"printers.conf"}); }

  const TestFolder folder_;
  ScopedEnv env_;
  std::vector<std::string> messages_;

 private:
  std::function<void(const std::string&, const std::string&)> oldMessageBox_;
};

// Records an EMF picture of the given frame (0.01 mm) with `draw` on the
// reference screen's pixels and hands it to `target`.
inline void RecordPicture(TRealMetafile& target, const RECT& frame, const std::function<void(HDC)>& draw) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateEnhMetaFileA(screen, nullptr, &frame, nullptr);
  SetBkMode(dc, TRANSPARENT);
  draw(dc);
  vcl::TMetafile picture(CloseEnhMetaFile(dc));
  ReleaseDC(nullptr, screen);
  target.Assign(&picture);
}

// Text in a face at (x, y) pixels, its reference point at the top left.
inline void DrawText(HDC dc, const char* face, int x, int y, const std::string& text, int heightPx = 14,
                     bool wide = true) {
  LOGFONTA lf{};
  lf.lfHeight = -heightPx;
  lf.lfWeight = 400;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face);
  HGDIOBJ font = CreateFontIndirectA(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  if (wide) {
    const std::u16string w(text.begin(), text.end());
    ExtTextOutW(dc, x, y, 0, nullptr, w.data(), UINT(w.size()), nullptr);
  } else {
    ExtTextOutA(dc, x, y, 0, nullptr, text.data(), UINT(text.size()), nullptr);
  }
  SelectObject(dc, old);
  DeleteObject(font);
}

}  // namespace lorvane::test
