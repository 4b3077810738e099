// Reads a built file's version resource the way Explorer's Details tab does
// (GetFileVersionInfoW, VerQueryValueW) and compares it with what the build promises.
// Usage: version_info_check FILE VERSION NAME=VALUE...
// VERSION is the fixed file and product version (a.b.c.d); each NAME is a string of the
// resource's first translation. Prints every mismatch and exits 1 on any.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Translation {
    WORD language;
    WORD codePage;
};

std::wstring FixedVersionText(DWORD high, DWORD low) {
    return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." +
           std::to_wstring(HIWORD(low)) + L"." + std::to_wstring(LOWORD(low));
}

int CompareFixed(const std::vector<BYTE>& block, const std::wstring& expected) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size) ||
        size < sizeof(VS_FIXEDFILEINFO)) {
        std::fwprintf(stderr, L"no fixed version information\n");
        return 1;
    }
    int failures = 0;
    const std::wstring file = FixedVersionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    const std::wstring product =
        FixedVersionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    for (const auto& [what, actual] : {std::pair{L"file", file}, std::pair{L"product", product}}) {
        if (actual != expected) {
            std::fwprintf(stderr, L"fixed %ls version: %ls, expected %ls\n", what, actual.c_str(),
                          expected.c_str());
            ++failures;
        }
    }
    return failures;
}

int CompareString(const std::vector<BYTE>& block, const Translation& translation,
                  const std::wstring& assignment) {
    const auto equals = assignment.find(L'=');
    if (equals == std::wstring::npos) {
        std::fwprintf(stderr, L"not NAME=VALUE: %ls\n", assignment.c_str());
        return 1;
    }
    const std::wstring name = assignment.substr(0, equals);
    const std::wstring expected = assignment.substr(equals + 1);
    wchar_t path[128];
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation.language,
             translation.codePage, name.c_str());
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&value), &length) ||
        value == nullptr) {
        std::fwprintf(stderr, L"%ls: missing, expected \"%ls\"\n", name.c_str(), expected.c_str());
        return 1;
    }
    const std::wstring actual(value);
    if (actual != expected) {
        std::fwprintf(stderr, L"%ls: \"%ls\", expected \"%ls\"\n", name.c_str(), actual.c_str(),
                      expected.c_str());
        return 1;
    }
    std::fwprintf(stdout, L"%ls: %ls\n", name.c_str(), actual.c_str());
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fwprintf(stderr, L"usage: version_info_check FILE VERSION NAME=VALUE...\n");
        return 2;
    }
    const wchar_t* file = argv[1];
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    if (size == 0) {
        std::fwprintf(stderr, L"%ls: no version resource (error %lu)\n", file, GetLastError());
        return 1;
    }
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(file, 0, size, block.data())) {
        std::fwprintf(stderr, L"%ls: version resource unreadable (error %lu)\n", file,
                      GetLastError());
        return 1;
    }
    Translation* translations = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &length) ||
        length < sizeof(Translation)) {
        std::fwprintf(stderr, L"%ls: no translation in its version resource\n", file);
        return 1;
    }
    int failures = CompareFixed(block, argv[2]);
    for (int i = 3; i < argc; ++i) {
        failures += CompareString(block, translations[0], argv[i]);
    }
    return failures == 0 ? 0 : 1;
}
