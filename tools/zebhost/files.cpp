#include "files.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "plot.h"
#include "words.h"

namespace zebhost {
namespace {

long process_id() {
#if defined(_WIN32)
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

void write_csv(const fmat* m, const std::string& file, const std::string& shown) {
    // binary: the same bytes ("\n" line ends) on every platform
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        throw Fault("cannot write '" + shown + "': " + std::strerror(errno));
    const float* values = m->values;
    for (int32_t r = 0; r < m->m; ++r) {
        for (int32_t c = 0; c < m->n; ++c)
            std::fprintf(f, c ? ",%.9g" : "%.9g",
                         static_cast<double>(values[static_cast<size_t>(r) * m->n + c]));
        std::fputc('\n', f);
    }
    bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed)
        throw Fault("cannot write '" + shown + "': write error");
}

void put_u16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void put_u32(std::string& out, uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

} // namespace

std::string wav_header(const std::string& shown, int64_t count, int channels, double sample_rate) {
    static_assert(std::endian::native == std::endian::little, "samples are written as they lie");
    if (channels < 1)
        throw Fault("cannot write '" + shown + "': the matrix has no columns");
    if (channels > max_wav_channels)
        throw Fault("cannot write '" + shown + "': " + std::to_string(channels) +
                    " channels, more than the " + std::to_string(max_wav_channels) +
                    " that WAV readers take (write a .csv instead)");
    // A WAV file holds a whole, positive 32-bit rate, and its bytes per
    // second in 32 bits.
    const double rate = std::round(sample_rate);
    if (!(rate >= 1.0 && rate <= 2147483647.0))
        throw Fault("cannot write '" + shown + "': the sample rate " + float_text(sample_rate) +
                    " does not fit a WAV file");
    const uint32_t block_align = static_cast<uint32_t>(channels) * 4;
    if (rate * block_align > 4294967295.0)
        throw Fault("cannot write '" + shown + "': " + std::to_string(channels) +
                    " channels at the sample rate " + float_text(sample_rate) +
                    " do not fit a WAV file");
    constexpr uint32_t header_bytes = 12 + 26 + 12 + 8; // RIFF, fmt, fact, data headers
    const uint64_t data_bytes = static_cast<uint64_t>(count) * block_align;
    if (data_bytes > 0xffffffffu - header_bytes)
        throw Fault("cannot write '" + shown + "': more than the 4 GiB a WAV file holds");
    std::string header;
    header += "RIFF";
    put_u32(header, static_cast<uint32_t>(header_bytes - 8 + data_bytes));
    header += "WAVEfmt ";
    put_u32(header, 18);
    put_u16(header, 3); // IEEE float
    put_u16(header, static_cast<uint32_t>(channels));
    put_u32(header, static_cast<uint32_t>(rate));
    put_u32(header, static_cast<uint32_t>(rate) * block_align);
    put_u16(header, block_align);
    put_u16(header, 32);
    put_u16(header, 0); // no extension, but its size is there, as readers expect
    header += "fact";
    put_u32(header, 4);
    put_u32(header, static_cast<uint32_t>(count));
    header += "data";
    put_u32(header, static_cast<uint32_t>(data_bytes));
    return header;
}

void write_wav_file(const std::string& file, const std::string& shown, const float* frames,
                    int64_t count, int channels, double sample_rate) {
    const std::string header = wav_header(shown, count, channels, sample_rate);
    const size_t block_align = static_cast<size_t>(channels) * 4;
    const uint64_t data_bytes = static_cast<uint64_t>(count) * block_align;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        throw Fault("cannot write '" + shown + "': " + std::strerror(errno));
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    if (ok && data_bytes > 0)
        ok = std::fwrite(frames, block_align, static_cast<size_t>(count), f) ==
             static_cast<size_t>(count);
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        throw Fault("cannot write '" + shown + "': write error");
}

std::string input_file_problem(const std::string& path) {
    namespace fs = std::filesystem;
    if (path.empty())
        return "the file name is empty";
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    switch (st.type()) {
    case fs::file_type::regular:
        return std::string();
    case fs::file_type::directory:
        return "it is a directory";
    case fs::file_type::fifo:
        return "it is a FIFO (a named pipe), not a regular file";
    case fs::file_type::character:
    case fs::file_type::block:
        return "it is a device, not a regular file";
    case fs::file_type::socket:
        return "it is a socket, not a regular file";
    case fs::file_type::not_found:
        break;
    default:
        if (ec && ec != std::errc::no_such_file_or_directory)
            return ec.message();
        if (!ec)
            return "it is not a regular file";
        break;
    }
    std::error_code ignored;
    if (fs::is_symlink(fs::symlink_status(path, ignored)))
        return "it is a link to '" + fs::read_symlink(path, ignored).string() +
               "', which does not exist";
    const fs::path resolved = fs::absolute(path, ignored).lexically_normal();
    const fs::path folder = resolved.parent_path();
    const fs::path working = fs::current_path(ignored);
    const bool relative = fs::path(path).is_relative();
    if (!fs::is_directory(folder, ignored))
        return "there is no folder '" + folder.string() + "' for '" + resolved.string() + "'" +
               (relative ? " (from the working folder '" + working.string() + "')" : "");
    std::string why = "there is no file '" + resolved.string() + "' (looked for in ";
    if (relative && folder == working)
        why += "the working folder ";
    why += "'";
    why += folder.string();
    why += "'";
    if (relative && folder != working)
        why += ", from the working folder '" + working.string() + "'";
    why += ")";
    return why;
}

std::string temporary_beside(const std::string& path) {
    // Beside the file, so that the rename stays within one file system.
    return path + ".zebhost-" + std::to_string(process_id()) + ".tmp";
}

void rename_into_place(const std::string& temporary, const std::string& path) {
    std::string why;
#if defined(_WIN32)
    if (!MoveFileExA(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        why = "error " + std::to_string(GetLastError());
#else
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        why = std::strerror(errno);
#endif
    if (!why.empty()) {
        std::remove(temporary.c_str());
        throw Fault("cannot write '" + path + "': it cannot be replaced (" + why + ")");
    }
}

void write_replacing(const std::string& path,
                     const std::function<void(const std::string& temporary)>& write) {
    const std::string temporary = temporary_beside(path);
    try {
        write(temporary);
    } catch (...) {
        std::remove(temporary.c_str());
        throw;
    }
    rename_into_place(temporary, path);
}

void write_matrix(const fmat* m, const std::string& path, double sample_rate,
                  const std::string& title, const std::string& lane_name) {
    std::string ext = lower_extension(path);
    if (ext != ".csv" && ext != ".wav" && !is_plot_file(path))
        throw Fault("cannot write '" + path +
                    "': unknown file type (use .csv, .wav, .png or .svg)");
    write_replacing(path, [&](const std::string& file) {
        if (ext == ".csv")
            write_csv(m, file, path);
        else if (ext == ".wav")
            write_wav_file(file, path, m->values, m->m, m->n, sample_rate);
        else
            write_plot(m->values, m->m, m->n, sample_rate, file, title, lane_name, path);
    });
}

} // namespace zebhost
