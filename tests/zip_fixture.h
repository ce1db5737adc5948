// Archives made with libzip directly, for the tests of the code that reads them.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

// An archive holding the given entries (name, bytes); a name ending in "/" is a folder.
inline void make_archive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    ASSERT_NE(z, nullptr);
    for (const auto& e : entries) {
        if (!e.first.empty() && e.first.back() == '/') {
            zip_dir_add(z, e.first.c_str(), 0);
            continue;
        }
        // The entries outlive zip_close, which reads them; libzip keeps no copy.
        zip_source_t* s = zip_source_buffer(z, e.second.data(), e.second.size(), 0);
        ASSERT_GE(zip_file_add(z, e.first.c_str(), s, ZIP_FL_ENC_GUESS), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}
