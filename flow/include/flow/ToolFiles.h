// The files a run is given on its command line: no file the run writes may be one it reads or
// another it writes, whatever their names, so that a recording or a report never overwrites the
// package it is about to send.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace Flow {

struct NamedFile {
    // What the file is to the run, as a sentence names it: "recording", "report", "package".
    std::string role;
    std::filesystem::path path;
    // The path as the user gave it, in UTF-8, for the message.
    std::string shown;
};

// "The recording x.bin is the same file as the package x.bin." for the first two of `files`
// that are one file (Host::SameFile), the earlier one named first; empty when each is a file of
// its own. Only files that exist are compared, so a front end asks again once it has created
// its own files: a package that did not exist may be one of them under another name.
std::string SameFileRefusal(std::span<const NamedFile> files);

} // namespace Flow
