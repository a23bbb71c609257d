// SPDX-License-Identifier: MIT
#pragma once
// Device and bench files written for one test into a folder of its own, and read back as the
// bench reads them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/device_files/bench_file.h"
#include "sim/instruments/file_device.h"
#include "support/process.h"
#include "test_paths.h"

namespace device_files {

// The example files shipped with the bench.
inline const std::string kExamples = PICOAMP_DEVICE_EXAMPLES;
// Files of the tests' own, such as the Python simulator's example file.
inline const std::string kFixtures = PICOAMP_DEVICE_FIXTURES;

class Folder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The shared bench's tests run once on each channel, side by side: a folder for each run.
        dir_ = std::filesystem::path(paths::scratch) / "device-files" /
               (std::string(testing_support::socketOnly() ? "socket." : "") + test->test_suite_name() + "." +
                test->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }

    // Writes a file into the folder; returns its path.
    std::string write(const std::string &name, const std::string &text)
    {
        const auto path = dir_ / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    // The error reading that bench file gives, with the folder's path taken off its file names.
    std::string error(const std::string &name)
    {
        const auto bench = sim::readBenchFile(path(name));
        if (bench.ok())
            return "no error";
        std::string message = bench.error;
        const std::string folder = dir_.string() + "/";
        for (std::size_t at; (at = message.find(folder)) != std::string::npos;)
            message.erase(at, folder.size());
        return message;
    }

    std::filesystem::path dir_;
};

// A lab user's program (tests/clients/share_client.c, which talks to the device at 22) on the
// driver's bench made from the folder's bench.yaml: on a bench of its own, or on the shared bench,
// which lives in a folder of the test's own and is stopped after it.
class DriverBench : public Folder {
protected:
    void SetUp() override
    {
        Folder::SetUp();
        char runtime[] = "/tmp/picoamp-test-XXXXXX";  // short: a socket's whole name must fit in 108 bytes
        ASSERT_NE(::mkdtemp(runtime), nullptr);
        runtime_ = runtime;
    }
    void TearDown() override
    {
        (void)testing_support::run({paths::launcher, "stop"}, {{"XDG_RUNTIME_DIR", runtime_}}, "");
        std::filesystem::remove_all(runtime_);
    }

    testing_support::Outcome client(const std::vector<std::string> &steps, bool shared,
                                    std::map<std::string, std::string> env = {}) const
    {
        env["GPIB_SIM_BENCH"] = path("bench.yaml");
        env["GPIB_SIM_REAL_TIME"] = "0";
        env["GPIB_SIM_SHARED"] = shared ? "1" : "0";
        env["XDG_RUNTIME_DIR"] = runtime_;
        env["LD_LIBRARY_PATH"] = paths::simDriverDir;
        std::vector<std::string> argv = {paths::shareClient};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return testing_support::run(argv, env, "");
    }

    std::string runtime_;
};

// The device placed at that address by a bench file: a fresh one for each call.
inline std::unique_ptr<sim::Instrument> deviceAt(const sim::BenchFile &bench, int pad)
{
    for (const auto &placement : bench.devices)
        if (placement.pad == pad)
            if (const auto *definition = std::get_if<std::shared_ptr<const sim::DeviceDefinition>>(&placement.device))
                return sim::makeFileDevice(*definition, placement.seed);
    ADD_FAILURE() << "no device-file device at " << pad;
    return nullptr;
}

}  // namespace device_files
