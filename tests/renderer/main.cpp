// The renderer tests' main. Some tests leave a thread inside a library call
// that does not return, as the converter does with a hostile page; the run
// then ends as the converter does, without tearing the libraries down under
// that thread.

#include <cstdio>

#include <unistd.h>

#include <gtest/gtest.h>

#include "renderer/DetachedThread.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (papyra::renderer::DetachedThread::abandonedRunning() > 0) {
        std::fflush(nullptr);
        _exit(result);
    }
    return result;
}
