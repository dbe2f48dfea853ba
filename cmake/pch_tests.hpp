// Precompiled for the test units besides pch_core.hpp.
#pragma once
#include <future>
#include <regex>

#include <gtest/gtest.h>
