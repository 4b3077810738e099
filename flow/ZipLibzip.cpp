// The bundle's zip on Linux, through Debian's libzip.
#include <flow/Diagnostics.h>

#include <zip.h>

#include <cerrno>
#include <memory>

namespace Flow {
namespace {

// Drops the archive unwritten, so an early return leaves no new zip behind.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The system's error code behind libzip's, or EIO for one of libzip's own.
int SystemError(zip_error_t* error) {
    return zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : EIO;
}

} // namespace

int WriteZip(const std::filesystem::path& path, const std::vector<BundleFile>& files,
             std::string& why) {
    int code = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        why = zip_error_strerror(&error);
        const int system = SystemError(&error);
        zip_error_fini(&error);
        return system;
    }
    for (const BundleFile& file : files) {
        // The final 0 leaves the text with the caller; libzip reads it only in zip_close, so
        // `files` must stay unchanged until then.
        zip_source_t* source =
            zip_source_buffer(archive.get(), file.text.data(), file.text.size(), 0);
        if (source == nullptr ||
            zip_file_add(archive.get(), file.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // The archive owns a source only once zip_file_add succeeds, so a refused one is freed
            // here; null is accepted.
            zip_source_free(source);
            why = zip_strerror(archive.get());
            return SystemError(zip_get_error(archive.get()));
        }
    }
    // The zip is written here; on failure the archive stays open for ZipDiscard.
    if (zip_close(archive.get()) != 0) {
        why = zip_strerror(archive.get());
        return SystemError(zip_get_error(archive.get()));
    }
    // A successful zip_close freed the archive, so ZipDiscard must not run on it.
    archive.release();
    return 0;
}

} // namespace Flow
