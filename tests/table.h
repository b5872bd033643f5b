// Table-driven tests: cases carry a `name`, which becomes the test's name in CTest.
#pragma once

#include <gtest/gtest.h>

#include <string>

// For INSTANTIATE_TEST_SUITE_P: "cut at size - 1" becomes "cut_at_size___1".
inline constexpr auto case_name = [](const auto &info) {
    std::string name = info.param.name;
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
};
