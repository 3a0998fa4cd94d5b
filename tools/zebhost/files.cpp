#include "files.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include <sndfile.h>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "embed/embed.h"
#include "plot.h"
#include "words.h"

namespace zebhost {
namespace {

// Part of the temporary file's name, so that two processes writing the same target do not share
// one.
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
    errno = 0;
    const float* values = m->values;
    for (int32_t r = 0; r < m->m; ++r) {
        for (int32_t c = 0; c < m->n; ++c)
            std::fprintf(f, c ? ",%.9g" : "%.9g",
                         static_cast<double>(values[static_cast<size_t>(r) * m->n + c]));
        std::fputc('\n', f);
    }
    bool failed = std::ferror(f) != 0 || std::fflush(f) != 0;
    const std::string why = write_error();
    if (std::fclose(f) != 0 && !failed)
        throw Fault("cannot write '" + shown + "': " + write_error());
    if (failed)
        throw Fault("cannot write '" + shown + "': " + why);
}

constexpr uint32_t riff_header_bytes = 12 + 26 + 12 + 8;      // RIFF, fmt, fact, data headers
constexpr uint32_t rf64_header_bytes = 12 + 36 + 26 + 12 + 8; // with ds64 after RIFF

std::atomic<uint64_t> data_limit{0xffffffffu - riff_header_bytes};

// Temporary files being written, for remove_temporaries: each slot holds a
// path of its own (allocated by the writer) or nothing.
constexpr int max_temporaries = 256;
std::atomic<char*> temporaries[max_temporaries];
std::atomic<unsigned> temporaries_made{0};

void note_temporary(const std::string& temporary) {
    char* copy = new char[temporary.size() + 1];
    std::memcpy(copy, temporary.c_str(), temporary.size() + 1);
    for (auto& slot : temporaries) {
        char* none = nullptr;
        if (slot.compare_exchange_strong(none, copy))
            return;
    }
    delete[] copy;
    throw Fault("cannot write a file beside '" + temporary +
                "': " + std::to_string(max_temporaries) + " files are being written already");
}

// Files claimed by writers that keep them open (recordings): the resolved
// target and the writer. The script's thread alone claims and looks.
std::vector<std::pair<std::string, std::string>>& claims() {
    static auto* c = new std::vector<std::pair<std::string, std::string>>;
    return *c;
}

// One name for every path of one file: the link followed, made absolute and
// free of "." and "..".
std::string claim_key(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p =
        std::filesystem::weakly_canonical(std::filesystem::absolute(write_target(path), ec), ec);
    return ec ? write_target(path) : p.string();
}

// The owner of a claim on path's file, or "".
std::string claimed_by(const std::string& path) {
    const std::string key = claim_key(path);
    for (const auto& [k, owner] : claims())
        if (k == key)
            return owner;
    return "";
}

bool seek_to(std::FILE* f, uint64_t at) {
#if defined(_WIN32)
    return _fseeki64(f, static_cast<__int64>(at), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

// Low byte first, as WAV wants: 0x1234 becomes 34 12.
void put_u16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void put_u32(std::string& out, uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

void put_u64(std::string& out, uint64_t v) {
    put_u32(out, static_cast<uint32_t>(v));
    put_u32(out, static_cast<uint32_t>(v >> 32));
}

// ---- sound files through libsndfile ----

struct Container {
    const char* name;
    const char* extension;
    int sndfile;
};

// A WAV of libsndfile is RF64 that becomes a plain WAV at its close when it
// holds less than 4 GiB.
const Container containers[] = {{"WAV", ".wav", SF_FORMAT_RF64},
                                {"AIFF", ".aiff", SF_FORMAT_AIFF},
                                {"FLAC", ".flac", SF_FORMAT_FLAC}};

struct Encoding {
    const char* name;
    int sndfile;
    int bits;
};

const Encoding encodings[] = {{"float", SF_FORMAT_FLOAT, 0},
                              {"pcm16", SF_FORMAT_PCM_16, 16},
                              {"pcm24", SF_FORMAT_PCM_24, 24},
                              {"pcm32", SF_FORMAT_PCM_32, 32}};

const Container* container_of(const std::string& path) {
    std::string ext = lower_extension(path);
    if (ext == ".aif")
        ext = ".aiff";
    for (const Container& c : containers)
        if (ext == c.extension)
            return &c;
    return nullptr;
}

// A file that libsndfile writes into nothing: whether it can write a
// format at all (a build may know of FLAC and still lack its encoder).
sf_count_t null_length(void*) {
    return 0;
}
sf_count_t null_seek(sf_count_t, int, void*) {
    return 0;
}
sf_count_t null_read(void*, sf_count_t, void*) {
    return 0;
}
sf_count_t null_write(const void*, sf_count_t count, void*) {
    return count;
}
sf_count_t null_tell(void*) {
    return 0;
}

bool can_write(const Container& c, const Encoding& e, int channels, int rate) {
    if (c.sndfile == SF_FORMAT_RF64 && e.sndfile == SF_FORMAT_FLOAT)
        return true; // zebhost's own
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = c.sndfile | e.sndfile;
    if (sf_format_check(&info) == 0)
        return false;
    SF_VIRTUAL_IO none = {null_length, null_seek, null_read, null_write, null_tell};
    SNDFILE* f = sf_open_virtual(&none, SFM_WRITE, &info, nullptr);
    if (!f)
        return false;
    sf_close(f);
    return true;
}

// What the library writes: ".wav as float|pcm16|..., .aiff as ..., ...".
std::string writable_text() {
    std::string text;
    for (const Container& c : containers) {
        std::string these;
        for (const Encoding& e : encodings)
            if (can_write(c, e, 1, 48000))
                these += std::string(these.empty() ? "" : "|") + e.name;
        if (!these.empty())
            text += std::string(text.empty() ? "" : ", ") + c.extension + " as " + these;
    }
    return text;
}

// libsndfile's calls on the writer's own file; a failed write is kept with
// its reason, so that no failure of the library's own writes goes unseen.
sf_count_t vio_length(void* user) {
    std::FILE* f = static_cast<SoundFileWriter*>(user)->file;
#if defined(_WIN32)
    const __int64 at = _ftelli64(f);
    _fseeki64(f, 0, SEEK_END);
    const __int64 end = _ftelli64(f);
    _fseeki64(f, at, SEEK_SET);
#else
    const off_t at = ftello(f);
    fseeko(f, 0, SEEK_END);
    const off_t end = ftello(f);
    fseeko(f, at, SEEK_SET);
#endif
    return end;
}

sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    std::FILE* f = static_cast<SoundFileWriter*>(user)->file;
#if defined(_WIN32)
    if (_fseeki64(f, offset, whence) != 0)
        return -1;
    return _ftelli64(f);
#else
    if (fseeko(f, static_cast<off_t>(offset), whence) != 0)
        return -1;
    return ftello(f);
#endif
}

sf_count_t vio_read(void* to, sf_count_t count, void* user) {
    return static_cast<sf_count_t>(
        std::fread(to, 1, static_cast<size_t>(count), static_cast<SoundFileWriter*>(user)->file));
}

sf_count_t vio_write(const void* from, sf_count_t count, void* user) {
    auto* w = static_cast<SoundFileWriter*>(user);
    errno = 0;
    const size_t n = std::fwrite(from, 1, static_cast<size_t>(count), w->file);
    if (n != static_cast<size_t>(count) && w->failure.empty())
        w->failure = write_error();
    return static_cast<sf_count_t>(n);
}

sf_count_t vio_tell(void* user) {
    std::FILE* f = static_cast<SoundFileWriter*>(user)->file;
#if defined(_WIN32)
    return _ftelli64(f);
#else
    return ftello(f);
#endif
}

SF_VIRTUAL_IO vio = {vio_length, vio_seek, vio_read, vio_write, vio_tell};

// libsndfile's text of a failure, without the line end that Windows' system
// messages carry.
std::string sndfile_text(SNDFILE* f) {
    std::string text = sf_strerror(f);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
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
    constexpr uint32_t header_bytes = riff_header_bytes;
    const uint64_t data_bytes = static_cast<uint64_t>(count) * block_align;
    if (data_bytes > wav_data_limit())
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
    errno = 0;
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    if (ok && data_bytes > 0)
        ok = std::fwrite(frames, block_align, static_cast<size_t>(count), f) ==
             static_cast<size_t>(count);
    if (ok)
        ok = std::fflush(f) == 0;
    std::string why = write_error();
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        why = write_error();
    }
    if (!ok)
        throw Fault("cannot write '" + shown + "': " + why);
}

uint64_t wav_data_limit() {
    return data_limit.load(std::memory_order_relaxed);
}

void set_wav_data_limit(uint64_t bytes) {
    data_limit.store(std::min<uint64_t>(bytes, 0xffffffffu - riff_header_bytes),
                     std::memory_order_relaxed);
}

void convert_to_rf64(std::FILE* f, const std::string& shown, int64_t count, int channels,
                     double sample_rate) {
    // wav_header's format chunk, checked as it is
    const std::string riff = wav_header(shown, 0, channels, sample_rate);
    const uint64_t data_bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(channels) * 4;
    std::string header = "RF64";
    put_u32(header, 0xffffffffu);
    header += "WAVEds64";
    put_u32(header, 28);
    put_u64(header, rf64_header_bytes - 8 + data_bytes);
    put_u64(header, data_bytes);
    put_u64(header, static_cast<uint64_t>(count));
    put_u32(header, 0); // no table
    header += riff.substr(12, 26);
    header += "fact";
    put_u32(header, 4);
    put_u32(header, 0xffffffffu); // the count is in ds64
    header += "data";
    put_u32(header, 0xffffffffu);
    // The samples move up from the end, so that none is overwritten unread.
    std::vector<char> piece(size_t(1) << 20);
    errno = 0;
    bool ok = true;
    for (uint64_t end = data_bytes; ok && end > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), end));
        const uint64_t at = end - n;
        ok = seek_to(f, riff_header_bytes + at) && std::fread(piece.data(), 1, n, f) == n &&
             seek_to(f, rf64_header_bytes + at) && std::fwrite(piece.data(), 1, n, f) == n;
        end = at;
    }
    ok = ok && seek_to(f, 0) && std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
         std::fflush(f) == 0;
    if (!ok)
        throw Fault("cannot write '" + shown +
                    "' in the 64-bit form of WAV (RF64): " + write_error());
}

std::string write_error() {
    return errno ? std::strerror(errno) : "write error";
}

std::string write_target(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path p(path);
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(p, ec);
        if (st.type() == fs::file_type::directory)
            throw Fault("cannot write '" + path + "': it is a directory");
        if (st.type() != fs::file_type::symlink)
            return hops == 0 ? path : p.string();
        if (hops == 40)
            throw Fault("cannot write '" + path + "': too many symbolic links");
        const fs::path to = fs::read_symlink(p, ec);
        if (ec)
            throw Fault("cannot write '" + path + "': " + ec.message());
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
}

void claim_file(const std::string& path, const std::string& owner) {
    const std::string key = claim_key(path);
    for (const auto& [k, first] : claims())
        if (k == key)
            throw Fault("'" + path + "' is being written already, by " + first);
    claims().emplace_back(key, owner);
}

void release_file(const std::string& path) {
    const std::string key = claim_key(path);
    auto& all = claims();
    for (auto it = all.begin(); it != all.end(); ++it)
        if (it->first == key) {
            all.erase(it);
            return;
        }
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
    // Beside the file (the one a link names), so that the rename stays
    // within one file system; unique to each writer, so that two never
    // share one.
    const std::string temporary = write_target(path) + ".zebhost-" + std::to_string(process_id()) +
                                  "-" + std::to_string(++temporaries_made) + ".tmp";
    note_temporary(temporary);
    return temporary;
}

void forget_temporary(const std::string& temporary) {
    for (auto& slot : temporaries) {
        char* p = slot.load();
        if (p && temporary == p && slot.compare_exchange_strong(p, nullptr)) {
            delete[] p;
            return;
        }
    }
}

void remove_temporaries() {
    for (auto& slot : temporaries)
        if (char* p = slot.load())
#if defined(_WIN32)
            std::remove(p);
#else
            unlink(p);
#endif
}

void rename_into_place(const std::string& temporary, const std::string& path) {
    // the file the temporary was made beside
    const std::string target = temporary.substr(0, temporary.rfind(".zebhost-"));
    std::string why;
#if defined(_WIN32)
    if (!MoveFileExA(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        why = "error " + std::to_string(GetLastError());
#else
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        why = std::strerror(errno);
#endif
    if (!why.empty())
        std::remove(temporary.c_str());
    forget_temporary(temporary);
    if (!why.empty())
        throw Fault("cannot write '" + path + "': it cannot be replaced (" + why + ")");
}

void write_replacing(const std::string& path,
                     const std::function<void(const std::string& temporary)>& write) {
    const std::string owner = claimed_by(path);
    if (!owner.empty())
        throw Fault("cannot write '" + path + "': it is being written by " + owner);
    const std::string temporary = temporary_beside(path);
    try {
        write(temporary);
    } catch (...) {
        std::remove(temporary.c_str());
        forget_temporary(temporary);
        throw;
    }
    rename_into_place(temporary, path);
}

bool is_sound_file(const std::string& path) {
    return container_of(path) != nullptr;
}

SoundFormat sound_format_of(const std::string& path, const std::optional<std::string>& as,
                            int channels, double sample_rate) {
    const Container* c = container_of(path);
    if (!c)
        throw Fault("cannot write '" + path + "' as a sound file: use .wav, .aiff or .flac");
    // FLAC holds whole numbers only: 24 bits by default
    const Encoding* e = c->sndfile == SF_FORMAT_FLAC ? &encodings[2] : &encodings[0];
    if (as) {
        e = nullptr;
        std::vector<std::string> names;
        for (const Encoding& k : encodings) {
            names.emplace_back(k.name);
            if (*as == k.name)
                e = &k;
        }
        const std::string nearest = closest(*as, names);
        if (!e)
            throw Fault("cannot write '" + path + "': unknown sample format '" + *as +
                        "' (float, pcm16, pcm24 or pcm32" +
                        (nearest.empty() ? "" : "; did you mean '" + nearest + "'?") + ")");
    }
    SoundFormat f;
    f.bits = e->bits;
    f.aiff = c->sndfile == SF_FORMAT_AIFF;
    f.text = std::string(c->name) + " " + e->name;
    if (c->sndfile == SF_FORMAT_RF64 && e->sndfile == SF_FORMAT_FLOAT) {
        wav_header(path, 0, channels, sample_rate); // its own checks
        return f;
    }
    f.sndfile = c->sndfile | e->sndfile;
    if (channels < 1)
        throw Fault("cannot write '" + path + "': the matrix has no columns");
    const double rate = std::round(sample_rate);
    if (!(rate >= 1.0 && rate <= 2147483647.0))
        throw Fault("cannot write '" + path + "': the sample rate " + float_text(sample_rate) +
                    " does not fit a sound file");
    if (!can_write(*c, *e, 1, 48000)) {
        const std::string writable = writable_text();
        throw Fault("cannot write '" + path + "' as " + f.text + ": " +
                    (writable.empty() ? sndfile_text(nullptr) + " (.wav as float needs none)"
                                      : "the sound-file library writes " + writable));
    }
    if (!can_write(*c, *e, channels, static_cast<int>(rate)))
        throw Fault("cannot write '" + path + "': the sound-file library cannot write " +
                    std::to_string(channels) + " channels at " + float_text(rate) + " Hz as " +
                    f.text + (channels > 1 ? " (fewer channels, or another format)" : ""));
    return f;
}

SoundFileWriter::SoundFileWriter(std::FILE* f, const std::string& shown, const SoundFormat& format,
                                 int channels, double sample_rate)
    : file(f), shown_(shown), format_(format), channels_(channels) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::round(sample_rate));
    info.channels = channels;
    info.format = format.sndfile;
    sf_ = sf_open_virtual(&vio, SFM_WRITE, &info, this);
    if (!sf_)
        throw Fault("cannot write '" + shown +
                    "': " + (failure.empty() ? sndfile_text(nullptr) : failure));
    if ((format.sndfile & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
        sf_command(sf_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    if (!failure.empty()) { // the header could not be written
        sf_close(sf_);
        sf_ = nullptr;
        throw Fault("cannot write '" + shown + "': " + failure);
    }
}

SoundFileWriter::~SoundFileWriter() {
    if (sf_)
        sf_close(sf_);
}

void SoundFileWriter::fail(const std::string& why) {
    if (failure.empty())
        failure = why;
    throw Fault("cannot write '" + shown_ + "': " + failure);
}

int64_t SoundFileWriter::write(const float* frames, int64_t count) {
    if (!sf_)
        fail("it is closed already");
    if (!failure.empty())
        fail(failure);
    if (count <= 0)
        return 0;
    const uint64_t frame_bytes = static_cast<uint64_t>(channels_) *
                                 static_cast<uint64_t>(format_.bits ? format_.bits / 8 : 4);
    // An AIFF file counts its bytes in 32 bits (the same limit as a WAV's).
    if (format_.aiff &&
        data_bytes_ + static_cast<uint64_t>(count) * frame_bytes > wav_data_limit()) {
        if (!keep_within_limit)
            fail("more than the 4 GiB an AIFF file holds (write a .wav, which becomes RF64, or a "
                 ".flac)");
        const uint64_t room = wav_data_limit() > data_bytes_ ? wav_data_limit() - data_bytes_ : 0;
        const int64_t fit = static_cast<int64_t>(room / frame_bytes);
        past_limit_ += count - fit;
        count = fit;
        if (count <= 0)
            return 0;
    }
    const size_t samples = static_cast<size_t>(count) * static_cast<size_t>(channels_);
    data_bytes_ += static_cast<uint64_t>(count) * frame_bytes;
    sf_count_t written;
    if (format_.bits == 0) {
        written = sf_writef_float(sf_, frames, count);
    } else {
        // Clipped to -1..1 and rounded to the nearest step of 2^-(bits-1)
        // here (1.0 to the highest step), so that nothing wraps and every
        // reader gets the values back within half a step.
        const double full = std::ldexp(1.0, format_.bits - 1);
        const int shift = format_.bits == 24 ? 8 : 0;
        if (format_.bits == 16)
            shorts_.resize(samples);
        else
            ints_.resize(samples);
        for (size_t k = 0; k < samples; ++k) {
            double x = frames[k];
            if (!(x >= -1.0 && x <= 1.0)) {
                ++clipped_;
                x = x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; // not a number: 0
            }
            const auto v = static_cast<int32_t>(
                std::min(std::llrint(x * full), static_cast<long long>(full) - 1));
            if (format_.bits == 16)
                shorts_[k] = static_cast<short>(v);
            else
                ints_[k] = static_cast<int32_t>(static_cast<uint32_t>(v) << shift);
        }
        written = format_.bits == 16 ? sf_writef_short(sf_, shorts_.data(), count)
                                     : sf_writef_int(sf_, ints_.data(), count);
    }
    if (!failure.empty())
        fail(failure);
    if (written != count)
        fail(sf_error(sf_) ? sndfile_text(sf_) : write_error());
    return count;
}

void SoundFileWriter::close() {
    if (!sf_)
        return;
    SNDFILE* f = sf_;
    sf_ = nullptr;
    const int status = sf_close(f);
    if (!failure.empty())
        fail(failure);
    if (status != 0)
        fail(sf_error_number(status));
    if (std::fflush(file) != 0)
        fail(write_error());
    char tag[4] = {};
    rf64_ = vio_seek(0, SEEK_SET, this) == 0 && std::fread(tag, 1, 4, file) == 4 &&
            std::memcmp(tag, "RF64", 4) == 0;
}

std::string clipped_text(const std::string& shown, const SoundFormat& format, int64_t clipped) {
    if (clipped <= 0)
        return "";
    return "warning: " + std::to_string(clipped) + " sample" + (clipped == 1 ? "" : "s") + " of '" +
           shown + "' clipped to -1..1 (" + format.text +
           " holds no more; write as float to keep them)";
}

namespace {

// A whole sound file through libsndfile; returns the samples it clipped.
int64_t write_sound_file(const std::string& file, const std::string& shown,
                         const SoundFormat& format, const float* frames, int64_t count,
                         int channels, double sample_rate) {
    std::FILE* f = std::fopen(file.c_str(), "w+b");
    if (!f)
        throw Fault("cannot write '" + shown + "': " + std::strerror(errno));
    int64_t clipped = 0;
    try {
        SoundFileWriter w(f, shown, format, channels, sample_rate);
        w.write(frames, count);
        w.close();
        clipped = w.clipped();
    } catch (...) {
        std::fclose(f);
        throw;
    }
    errno = 0;
    if (std::fclose(f) != 0)
        throw Fault("cannot write '" + shown + "': " + write_error());
    return clipped;
}

} // namespace

void write_matrix(const fmat* m, const std::string& path, double sample_rate,
                  const std::string& title, const std::string& lane_name,
                  const std::optional<std::string>& as) {
    std::string ext = lower_extension(path);
    const bool sound = is_sound_file(path);
    if (ext != ".csv" && !sound && !is_plot_file(path))
        throw Fault("cannot write '" + path +
                    "': unknown file type (use .csv, .wav, .aiff, .flac, .png or .svg)");
    if (as && !sound)
        throw Fault("cannot write '" + path + "' as " + *as +
                    ": a sample format is for a sound file (.wav, .aiff or .flac)" +
                    (is_plot_file(path) ? "; a picture is drawn 'as spectrum' or as it is" : ""));
    SoundFormat format;
    if (sound)
        format = sound_format_of(path, as, m->n, sample_rate);
    int64_t clipped = 0;
    write_replacing(path, [&](const std::string& file) {
        if (ext == ".csv")
            write_csv(m, file, path);
        else if (sound && format.sndfile == 0)
            write_wav_file(file, path, m->values, m->m, m->n, sample_rate);
        else if (sound)
            clipped = write_sound_file(file, path, format, m->values, m->m, m->n, sample_rate);
        else
            write_plot(m->values, m->m, m->n, sample_rate, file, title, lane_name, path);
    });
    const std::string warning = clipped_text(path, format, clipped);
    if (!warning.empty())
        embed::console_post(warning);
}

} // namespace zebhost
