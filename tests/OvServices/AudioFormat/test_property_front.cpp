#include <gtest/gtest.h>
TEST(AudioFormatFront, Builds) {}
