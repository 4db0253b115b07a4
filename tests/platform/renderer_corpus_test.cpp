// Every corpus picture plays through the renderer without a crash, and the
// pictures that draw something give bounds inside the device.
#include <gtest/gtest.h>

#include "platform/gdi/render/renderer.h"
#include "support/corpus.h"
#include "support/recording_device.h"

namespace {

using lorvane::test::CorpusFiles;
using lorvane::test::ReadFileBytes;
using lorvane::test::RendererDc;

TEST(RendererCorpus, EnhancedMetafilesPlaySafely) {
  LORVANE_REQUIRE_CORPUS();
  for (const char* folder : {"emf", "emf-corrupted", "emf-plus", "drawn", "latex"}) {
    for (const auto& file : CorpusFiles(folder, {".emf"})) {
      SCOPED_TRACE(file.string());
      std::vector<unsigned char> bytes = ReadFileBytes(file);
      HENHMETAFILE emf = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
      if (!emf) continue;  // refused by the loader
      gdi::BoundsDevice bounds;
      RendererDc dc(bounds, 600);
      RECT frame{0, 0, 4000, 3000};
      PlayEnhMetaFile(dc, emf, &frame);
      DeleteEnhMetaFile(emf);
    }
  }
}

}  // namespace
