// Tests that set how many threads compress images put the number back.
#pragma once

#include <gtest/gtest.h>

#include "platform/gdi/render/worker_threads.h"

namespace lorvane::test {

class ThreadsFor : public ::testing::Test {
 protected:
  void SetUp() override { before_ = gdi::DeflateThreads(); }
  void TearDown() override { gdi::SetDeflateThreads(before_); }

 private:
  int before_ = 1;
};

}  // namespace lorvane::test
