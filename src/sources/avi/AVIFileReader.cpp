/*
 * Parses a RIFF AVI or OpenDML file from a seekable stream into a main header, per-stream headers
 * and formats, and for each usable stream a flat list of its data chunks. The constructors run
 * Parse, which walks the nested lists with ParseList, drops streams whose format is too short in
 * FinishStreams, and then picks one index source in BuildIndex: the OpenDML super and standard
 * indexes, "idx1", or a walk of the "movi" lists. The query methods then only read the built
 * Chunks and ChunkStart vectors. ReadChunk and ReadAudioBytes fetch data through ReadAt, which
 * never reads past the end of the file.
 */
#include "sources/avi/AVIFileReader.h"

#include "base/Format.h"
#include "base/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {

// Each code keeps its first character in the low byte, matching the little-endian dwords read from
// the file.
constexpr uint32_t kRIFF = AVIFourCC("RIFF"), kLIST = AVIFourCC("LIST"), kAVI = AVIFourCC("AVI "),
                   kAVIX = AVIFourCC("AVIX"), kHdrl = AVIFourCC("hdrl"), kStrl = AVIFourCC("strl"),
                   kMovi = AVIFourCC("movi"), kRec = AVIFourCC("rec "), kAvih = AVIFourCC("avih"),
                   kStrh = AVIFourCC("strh"), kStrf = AVIFourCC("strf"), kStrn = AVIFourCC("strn"),
                   kIndx = AVIFourCC("indx"), kIdx1 = AVIFourCC("idx1"), kVids = AVIFourCC("vids"),
                   kAuds = AVIFourCC("auds");

// Index entries are read in blocks of this many bytes: 1024 "idx1" entries per read, or fewer for
// wider OpenDML entries.
constexpr int64_t kIndexBlock = 16384;
// Caps each stream's Chunks vector, so a huge or looping index cannot exhaust memory; both
// AddChunk and BuildFromOpenDML raise when it is reached.
constexpr size_t kMaxChunksPerStream = 20'000'000;
// A "strf" body above 1 MiB is not read; its stream is marked Dropped instead.
constexpr uint32_t kMaxFormatBytes = 1u << 20;

bool IsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Takes the characters low byte first; any byte outside printable ASCII shows as '?', so the
// result is always four characters long.
std::string AVIFourCCText(uint32_t code) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xff);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

const char* AVIIndexKindName(TAVIIndexKind kind) {
    switch (kind) {
    case TAVIIndexKind::Idx1:
        return "idx1";
    case TAVIIndexKind::OpenDML:
        return "OpenDML";
    case TAVIIndexKind::Scanned:
        return "scanned";
    default:
        return "none";
    }
}

bool TAVIStream::IsVideo() const {
    return Header.Type == kVids;
}
bool TAVIStream::IsAudio() const {
    return Header.Type == kAuds;
}

TAVIFileReader::TAVIFileReader(TLargeStream* stream) : stream_(stream) {
    Parse();
}

// owned_ is declared before stream_, so it is built first and stream_ can take its pointer here.
TAVIFileReader::TAVIFileReader(const std::string& fileName)
    : owned_(CreatePlainFileStream(fileName, 0, fmOpenRead | fmShareDenyNone)), stream_(owned_.get()) {
    Parse();
}

TAVIFileReader::~TAVIFileReader() = default;

// Returns 0 for a negative position, a non-positive count, a position at or past the end, or a
// failed seek. The count is clamped to the end of the file, and the read loops because Read may
// return fewer bytes than asked for.
int32_t TAVIFileReader::ReadAt(int64_t position, void* buffer, int32_t count) {
    if (position < 0 || count <= 0 || position >= fileSize_) return 0;
    count = static_cast<int32_t>(std::min<int64_t>(count, fileSize_ - position));
    if (stream_->Seek(position, soFromBeginning) != position) return 0;
    int32_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        const int32_t got = stream_->Read(out + done, count - done);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

// Reads exactly count bytes or raises.
static void ReadExact(TAVIFileReader& r, int64_t position, void* buffer, int32_t count, const char* what) {
    // The clamping in ReadAt means a read running past the end comes back short, so it raises here
    // instead of returning partial data.
    if (r.ReadAt(position, buffer, count) != count)
        throw EAVIFileError(Format("%s lies outside the file", what));
}

// The order matters: ParseList fills the headers and formats, FinishStreams sets Dropped, and
// BuildIndex skips dropped streams and builds ChunkStart from the final chunks.
void TAVIFileReader::Parse() {
    fileSize_ = stream_->GetSize();
    uint8_t head[12];
    if (fileSize_ < 12 || ReadAt(0, head, 12) != 12) throw EAVIFileError("file too short");
    if (GetLE<uint32_t>(head) != kRIFF || GetLE<uint32_t>(head + 8) != kAVI)
        throw EAVIFileError("not a RIFF AVI file");
    // The whole file is treated as one list at depth 0, so the outer "RIFF" chunk is handled like
    // any other list.
    ParseList(0, fileSize_, 0);
    if (!haveMain_) throw EAVIFileError("no main header");
    if (moviPosition_ < 0) throw EAVIFileError("no movi list");
    FinishStreams();
    BuildIndex();
}

// Walks the chunks between start and end. Bytes 0–7 of h hold the chunk id and size, and bytes
// 8–11 hold a list's type code. state in current_ links "strh", "strf", "strn" and "indx" chunks
// to the stream list being parsed.
void TAVIFileReader::ParseList(int64_t start, int64_t end, int depth) {
    if (depth >= MaxDepth) throw EAVIFileError("lists nested too deeply");
    int64_t pos = start;
    while (pos + 8 <= end) {
        uint8_t h[12];
        if (ReadAt(pos, h, 8) != 8) break;
        const uint32_t id = GetLE<uint32_t>(h);
        const int64_t declared = GetLE<uint32_t>(h + 4);
        const int64_t dataStart = pos + 8;
        // Every chunk is clamped to its parent list (and so to the file).
        const int64_t dataSize = std::min(declared, end - dataStart);
        // The next chunk follows the declared size, not the clamped one, plus a pad byte for odd
        // sizes; for example, a declared size of 13 at position 100 puts the next chunk at 122.
        const int64_t next = dataStart + declared + (declared & 1);
        if (id == kRIFF || id == kLIST) {
            if (dataSize >= 4 && ReadAt(dataStart, h + 8, 4) == 4) {
                const uint32_t type = GetLE<uint32_t>(h + 8);
                const int64_t listStart = dataStart + 4, listEnd = dataStart + dataSize;
                // A second "RIFF" at the top level whose type is neither "AVI " nor "AVIX" is
                // skipped. List types not named in these branches are skipped as well.
                if (depth == 0 && id == kRIFF && type != kAVI && type != kAVIX) {
                    // Trailing foreign data after the AVI: ignore it.
                } else if (type == kHdrl || type == kAVI) {
                    ParseList(listStart, listEnd, depth + 1);
                } else if (type == kAVIX) {
                    extended_ = true;
                    ParseList(listStart, listEnd, depth + 1);
                } else if (type == kStrl) {
                    // Each strl is matched to a stream slot reserved from the main header's count,
                    // so "avih" has to come first.
                    if (!haveMain_) throw EAVIFileError("stream list before the main header");
                    ++strlSeen_;
                    // Extra stream lists are counted but not parsed; with current_ left null,
                    // their header and format chunks are ignored.
                    if (streams_.size() < declaredStreams_) {
                        streams_.emplace_back();
                        current_ = &streams_.back();
                        ParseList(listStart, listEnd, depth + 1);
                    }
                    current_ = nullptr;
                } else if (type == kMovi) {
                    // Only the first "movi" list sets moviPosition_, which "idx1" offsets are
                    // taken against; every "movi" list, including those inside AVIX, is kept for a
                    // scan.
                    if (moviPosition_ < 0) {
                        if (static_cast<uint32_t>(strlSeen_) != declaredStreams_)
                            throw EAVIFileError("stream list count differs from the main header");
                        moviPosition_ = dataStart;
                    }
                    moviLists_.emplace_back(listStart, listEnd);
                }
            }
        } else if (id == kAvih) {
            // Only the first "avih" is used. The buffer starts zeroed, so fields past a short
            // header read as 0.
            if (!haveMain_) {
                uint8_t b[56] = {};
                ReadAt(dataStart, b, static_cast<int32_t>(std::min<int64_t>(56, dataSize)));
                main_.MicroSecPerFrame = GetLE<uint32_t>(b);
                main_.MaxBytesPerSec = GetLE<uint32_t>(b + 4);
                main_.PaddingGranularity = GetLE<uint32_t>(b + 8);
                main_.Flags = GetLE<uint32_t>(b + 12);
                main_.TotalFrames = GetLE<uint32_t>(b + 16);
                main_.InitialFrames = GetLE<uint32_t>(b + 20);
                main_.Streams = GetLE<uint32_t>(b + 24);
                main_.SuggestedBufferSize = GetLE<uint32_t>(b + 28);
                main_.Width = GetLE<uint32_t>(b + 32);
                main_.Height = GetLE<uint32_t>(b + 36);
                // Chunk ids carry the stream number as two decimal digits, which limits a file to
                // 99 streams.
                if (main_.Streams < 1 || main_.Streams > 99) throw EAVIFileError("stream count out of range");
                declaredStreams_ = main_.Streams;
                streams_.reserve(declaredStreams_);
                haveMain_ = true;
            }
        } else if (id == kStrh) {
            // Outside a stream list the chunk is skipped. Short headers are zero-filled.
            if (current_) {
                // Fields are taken at the standard AVISTREAMHEADER offsets; the type code at byte
                // 0 decides video or audio later on.
                uint8_t b[56] = {};
                ReadAt(dataStart, b, static_cast<int32_t>(std::min<int64_t>(56, dataSize)));
                TAVIStreamHeader& sh = current_->Header;
                sh.Type = GetLE<uint32_t>(b);
                sh.Handler = GetLE<uint32_t>(b + 4);
                sh.Flags = GetLE<uint32_t>(b + 8);
                sh.Priority = GetLE<uint16_t>(b + 12);
                sh.Language = GetLE<uint16_t>(b + 14);
                sh.InitialFrames = GetLE<uint32_t>(b + 16);
                sh.Scale = GetLE<uint32_t>(b + 20);
                sh.Rate = GetLE<uint32_t>(b + 24);
                sh.Start = GetLE<uint32_t>(b + 28);
                sh.Length = GetLE<uint32_t>(b + 32);
                sh.SuggestedBufferSize = GetLE<uint32_t>(b + 36);
                sh.Quality = GetLE<uint32_t>(b + 40);
                sh.SampleSize = GetLE<uint32_t>(b + 44);
                sh.Left = GetLE<int16_t>(b + 48);
                sh.Top = GetLE<int16_t>(b + 50);
                sh.Right = GetLE<int16_t>(b + 52);
                sh.Bottom = GetLE<int16_t>(b + 54);
                // The stream's own index gives its default chunk id, e.g. stream 3 of type "vids"
                // gets "03db". An id already taken from an "indx" read earlier in the list is
                // kept.
                const int n = static_cast<int>(current_ - streams_.data());
                const char* suffix = sh.Type == kVids ? "db" : sh.Type == kAuds ? "wb" : "xx";
                const char text[5] = {char('0' + n / 10), char('0' + n % 10), suffix[0], suffix[1], 0};
                if (current_->SuperIndex.empty()) current_->ChunkId = AVIFourCC(text);
            }
        } else if (id == kStrf) {
            if (current_ && current_->Format.empty()) {
                // Only the first "strf" of a stream is used. A body that reads short leaves Format
                // empty, which FinishStreams then treats as too short.
                if (dataSize > kMaxFormatBytes) {
                    current_->Dropped = true;
                } else {
                    current_->Format.resize(static_cast<size_t>(dataSize));
                    if (dataSize > 0 && ReadAt(dataStart, current_->Format.data(),
                                               static_cast<int32_t>(dataSize)) != dataSize)
                        current_->Format.clear();
                }
            }
        } else if (id == kStrn) {
            if (current_) {
                // At most 256 bytes are read into a 257-byte zeroed buffer, so the name always
                // ends at the first NUL.
                char b[257] = {};
                ReadAt(dataStart, b, static_cast<int32_t>(std::min<int64_t>(256, dataSize)));
                current_->Name = b;
            }
        } else if (id == kIndx) {
            extended_ = true;
            if (current_) ReadIndexOfIndexes(*current_, dataStart, dataSize);
        } else if (id == kIdx1) {
            // Only the first "idx1" is recorded here; it is read later, in BuildFromIdx1, once
            // every stream is known.
            if (!hasIdx1_) {
                hasIdx1_ = true;
                idx1Position_ = dataStart;
                idx1Size_ = std::max<int64_t>(0, dataSize);
            }
        } else if ((id & 0xffff) == ('i' | 'x' << 8)) {
            // Matches any chunk whose first two characters are "ix", i.e. an OpenDML standard
            // index chunk.
            hasStandardIndexChunks_ = true;
        }
        // Stops the walk if the position would not move forward.
        if (next <= pos) break;
        pos = next;
    }
}

// Reads an OpenDML index of indexes. The 24-byte header gives longs per entry (2 bytes), subtype,
// type, the entry count and the chunk id; then come 16-byte entries of offset, size and duration.
// Each entry's standard index header is read at once to take its base offset, entries in use and
// entry width.
void TAVIFileReader::ReadIndexOfIndexes(TAVIStream& s, int64_t start, int64_t size) {
    uint8_t h[24];
    if (size < 24 || ReadAt(start, h, 24) != 24) throw EAVIFileError("short super index");
    const uint16_t longs = GetLE<uint16_t>(h);
    const uint8_t subType = h[2], type = h[3];
    const uint32_t entries = GetLE<uint32_t>(h + 4);
    // Accepts only 4-dword entries of type 0, with all of them inside the chunk; for example, 3
    // entries need 24 + 48 = 72 bytes.
    if (longs != 4 || type != 0 || entries == 0 || 24 + int64_t(entries) * 16 > size)
        throw EAVIFileError("bad super index");
    s.ChunkId = GetLE<uint32_t>(h + 8);
    // Subtype 1 is recorded as TwoField; the chunk id from the header replaces the "##db" default.
    s.TwoField = subType == 1;
    s.SuperIndex.clear();
    std::vector<uint8_t> buf(size_t(entries) * 16);
    ReadExact(*this, start + 24, buf.data(), static_cast<int32_t>(buf.size()), "super index");
    uint32_t entryBytes = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        TAVISuperIndexEntry e;
        // The top bit is masked off so the 64-bit offset stays non-negative as int64_t.
        e.Offset = static_cast<int64_t>(GetLE<uint64_t>(&buf[size_t(i) * 16]) & 0x7fffffffffffffffull);
        e.Size = GetLE<uint32_t>(&buf[size_t(i) * 16 + 8]);
        e.Duration = GetLE<uint32_t>(&buf[size_t(i) * 16 + 12]);
        uint8_t sh[32];
        // Ensures the 32-byte standard index header lies wholly inside the file before it is read.
        if (e.Offset > fileSize_ - 32) throw EAVIFileError("standard index outside the file");
        ReadExact(*this, e.Offset, sh, 32, "standard index");
        const uint16_t sl = GetLE<uint16_t>(sh + 8);
        const uint8_t st = sh[11];
        e.EntriesInUse = GetLE<uint32_t>(sh + 12);
        e.BaseOffset = static_cast<int64_t>(GetLE<uint64_t>(sh + 20) & 0x7fffffffffffffffull);
        // Entry width is 4 bytes per long; for example, 2 longs gives 8-byte entries of offset and
        // size.
        e.EntryBytes = 4u * sl;
        // The standard index must be of type 1 with at least 2 longs per entry and at least one
        // entry, and every standard index of the stream must use the same entry width.
        if (sl < 2 || e.EntriesInUse == 0 || st != 1 || (entryBytes && e.EntryBytes != entryBytes))
            throw EAVIFileError("bad standard index");
        entryBytes = e.EntryBytes;
        s.SuperIndex.push_back(e);
    }
}

void TAVIFileReader::FinishStreams() {
    for (auto& s : streams_) {
        // A video format needs its 40-byte bitmap header, an audio format its 16 bytes.
        if (s.IsVideo() && s.Format.size() < 40) s.Dropped = true;
        if (s.IsAudio()) {
            if (s.Format.size() < 16) {
                s.Dropped = true;
            } else {
                // Bytes 12–13 of a WAVEFORMATEX are nBlockAlign; an audio stream whose block
                // alignment is 0 is dropped.
                s.BlockAlign = GetLE<uint16_t>(&s.Format[12]);
                if (s.BlockAlign == 0) s.Dropped = true;
            }
        }
    }
}

// Maps a chunk id to its stream number, or -1. The id must begin with two digits naming an
// existing stream whose type fits the suffix: "db" or "dc" for video, "wb" for audio. For example,
// "01wb" gives 1 only when stream 1 is audio.
int32_t TAVIFileReader::StreamOfChunkId(uint32_t id) const {
    const uint8_t c0 = id & 0xff, c1 = (id >> 8) & 0xff;
    if (!IsDigit(c0) || !IsDigit(c1)) return -1;
    const int32_t n = (c0 - '0') * 10 + (c1 - '0');
    if (n >= static_cast<int32_t>(streams_.size())) return -1;
    const uint16_t kind = static_cast<uint16_t>(id >> 16);
    const TAVIStream& s = streams_[n];
    if (s.IsVideo() && (kind == ('d' | 'b' << 8) || kind == ('d' | 'c' << 8))) return n;
    if (s.IsAudio() && kind == ('w' | 'b' << 8)) return n;
    return -1;
}

void TAVIFileReader::AddChunk(uint32_t id, int64_t offset, uint32_t size, bool key, bool noTime) {
    const int32_t n = StreamOfChunkId(id);
    // Entries flagged no-time and ids of other streams or kinds are left out, so a stream's Chunks
    // holds only its own data chunks.
    if (n < 0 || noTime) return;
    auto& chunks = streams_[n].Chunks;
    if (chunks.size() >= kMaxChunksPerStream) throw EAVIFileError("too many chunks");
    chunks.push_back({offset, size, key});
}

// The index sources are tried in order of preference. Then ChunkStart is built as running byte
// totals over the chunks: sizes 100, 0 and 50 give {0, 100, 100, 150}.
void TAVIFileReader::BuildIndex() {
    const bool hasIndexFlag = (main_.Flags & AVIF_HASINDEX) != 0;
    bool superIndexes = false;
    for (const auto& s : streams_)
        if (!s.Dropped && (s.IsVideo() || s.IsAudio())) superIndexes = superIndexes || !s.SuperIndex.empty();
    // OpenDML is used only when the file has AVIX or "indx", an "idx1" chunk, the has-index flag,
    // and at least one usable video or audio stream with a super index.
    if (extended_ && hasIdx1_ && hasIndexFlag && superIndexes) {
        BuildFromOpenDML();
        indexKind_ = TAVIIndexKind::OpenDML;
    } else if (hasIdx1_ && hasIndexFlag && BuildFromIdx1()) {
        indexKind_ = TAVIIndexKind::Idx1;
    } else {
        // Chunks added by a partial "idx1" pass are cleared, so the scan does not append to them.
        for (auto& s : streams_)
            s.Chunks.clear();
        BuildFromScan();
        indexKind_ = TAVIIndexKind::Scanned;
    }
    for (auto& s : streams_) {
        s.ChunkStart.assign(1, 0);
        s.ChunkStart.reserve(s.Chunks.size() + 1);
        for (const auto& c : s.Chunks)
            s.ChunkStart.push_back(s.ChunkStart.back() + c.Size);
    }
}

// Reads 16-byte entries of id, flags, offset and size. Any trailing partial entry is ignored, and
// a short read ends the pass.
bool TAVIFileReader::BuildFromIdx1() {
    const int64_t count = idx1Size_ / 16;
    std::vector<uint8_t> block;
    int64_t base = -1;
    for (int64_t i = 0; i < count;) {
        const int64_t n = std::min<int64_t>(count - i, kIndexBlock / 16);
        block.resize(static_cast<size_t>(n * 16));
        const int32_t got = ReadAt(idx1Position_ + i * 16, block.data(), static_cast<int32_t>(n * 16));
        if (got < n * 16) break;
        for (int64_t j = 0; j < n; ++j) {
            const uint8_t* e = &block[static_cast<size_t>(j * 16)];
            const uint32_t id = GetLE<uint32_t>(e), flags = GetLE<uint32_t>(e + 4);
            const int64_t offset = GetLE<uint32_t>(e + 8);
            const uint32_t size = GetLE<uint32_t>(e + 12);
            // Entries for other streams or kinds are skipped before they can decide the base.
            if (StreamOfChunkId(id) < 0) continue;
            // The base is fixed once, from the first entry of a known stream. If neither probe
            // finds the chunk id, an offset equal to moviPosition_ + 4 (the first chunk's absolute
            // position) is taken as absolute, and any other offset as relative.
            if (base < 0) {
                // Offsets are relative to the "movi" type code unless they point at the
                // chunk itself from the file start; look at what each choice would find.
                uint8_t probe[4];
                if (ReadAt(moviPosition_ + offset, probe, 4) == 4 && GetLE<uint32_t>(probe) == id)
                    base = moviPosition_;
                else if (ReadAt(offset, probe, 4) == 4 && GetLE<uint32_t>(probe) == id)
                    base = 0;
                else
                    base = offset == moviPosition_ + 4 ? 0 : moviPosition_;
            }
            // Offsets point at the 8-byte chunk header, so 8 is added to reach the data; with
            // "movi" at 2048 and offset 4, the data starts at 2060.
            AddChunk(id, base + offset + 8, size, (flags & AVIIF_KEYFRAME) != 0,
                     (flags & AVIIF_NO_TIME) != 0);
        }
        i += n;
    }
    for (const auto& s : streams_)
        if (!s.Chunks.empty()) return true;
    return false;
}

// Only streams that are not dropped and have a super index get chunks here; the others are left
// with empty Chunks.
void TAVIFileReader::BuildFromOpenDML() {
    std::vector<uint8_t> block;
    for (size_t sn = 0; sn < streams_.size(); ++sn) {
        TAVIStream& s = streams_[sn];
        if (s.Dropped || s.SuperIndex.empty()) continue;
        for (const auto& e : s.SuperIndex) {
            // The entries must lie inside the standard index chunk and the file.
            uint8_t h[8];
            ReadExact(*this, e.Offset, h, 8, "standard index");
            // The standard index chunk's declared size, clamped to the file, bounds how many
            // entries can be read.
            const int64_t chunkEnd = std::min<int64_t>(e.Offset + 8 + GetLE<uint32_t>(h + 4), fileSize_);
            const int64_t first = e.Offset + 32;
            // Entries start 32 bytes in, after the 8-byte chunk header and the 24-byte index
            // header; room counts the whole entries that fit before the chunk end.
            const int64_t room = std::max<int64_t>(0, chunkEnd - first) / e.EntryBytes;
            const int64_t count = std::min<int64_t>(e.EntriesInUse, room);
            // At least one entry per block, so entries wider than the block size still make
            // progress.
            const int64_t perBlock = std::max<int64_t>(1, kIndexBlock / e.EntryBytes);
            for (int64_t i = 0; i < count;) {
                const int64_t n = std::min(count - i, perBlock);
                block.resize(static_cast<size_t>(n * e.EntryBytes));
                ReadExact(*this, first + i * e.EntryBytes, block.data(), static_cast<int32_t>(block.size()),
                          "standard index");
                for (int64_t j = 0; j < n; ++j) {
                    const uint8_t* p = &block[static_cast<size_t>(j * e.EntryBytes)];
                    const uint32_t offset = GetLE<uint32_t>(p), size = GetLE<uint32_t>(p + 4);
                    if (s.Chunks.size() >= kMaxChunksPerStream) throw EAVIFileError("too many chunks");
                    // Entry offsets are relative to the index's base offset. In the size field, a
                    // set top bit means "not a key frame"; for example, 0x80000400 gives a
                    // 1024-byte chunk that is not a key frame.
                    s.Chunks.push_back(
                        {e.BaseOffset + offset, size & 0x7fffffffu, (size & 0x80000000u) == 0});
                }
                i += n;
            }
        }
    }
}

void TAVIFileReader::BuildFromScan() {
    for (const auto& [start, end] : moviLists_)
        ScanList(start, end, 1);
}

// Only "rec " lists are entered. Any other list is stepped over whole, and every chunk found is
// marked not a key frame.
void TAVIFileReader::ScanList(int64_t start, int64_t end, int depth) {
    if (depth >= MaxDepth) throw EAVIFileError("lists nested too deeply");
    int64_t pos = start;
    while (pos + 8 <= end) {
        uint8_t h[12];
        if (ReadAt(pos, h, 8) != 8) return;
        const uint32_t id = GetLE<uint32_t>(h);
        const int64_t size = GetLE<uint32_t>(h + 4);
        const int64_t dataStart = pos + 8;
        if (id == kLIST) {
            // A nested list's end is clamped to its parent's end.
            if (size >= 4 && ReadAt(dataStart, h + 8, 4) == 4 && GetLE<uint32_t>(h + 8) == kRec)
                ScanList(dataStart + 4, std::min(dataStart + size, end), depth + 1);
        } else {
            // An incomplete chunk (a cut-off file) ends the walk.
            if (dataStart + size > end) return;
            // The check above ensures size fits in 32 bits here, because it came from a 32-bit
            // field.
            AddChunk(id, dataStart, static_cast<uint32_t>(size), false, false);
        }
        // Advances past the data and its pad byte, as ParseList does.
        pos = dataStart + size + (size & 1);
    }
}

const TAVIStream& TAVIFileReader::Stream(int32_t number) const {
    if (number < 0 || number >= StreamCount())
        throw std::out_of_range(Format("List index is out of range(%d)", number));
    return streams_[static_cast<size_t>(number)];
}

// Dropped streams are skipped, so the result may be a later stream of the same type, or -1.
int32_t TAVIFileReader::FindStream(uint32_t type) const {
    for (size_t i = 0; i < streams_.size(); ++i)
        if (streams_[i].Header.Type == type && !streams_[i].Dropped) return static_cast<int32_t>(i);
    return -1;
}

int64_t TAVIFileReader::ChunkCount(int32_t stream) const {
    return static_cast<int64_t>(Stream(stream).Chunks.size());
}

const TAVIChunk& TAVIFileReader::Chunk(int32_t stream, int64_t n) const {
    const auto& chunks = Stream(stream).Chunks;
    if (n < 0 || n >= static_cast<int64_t>(chunks.size()))
        throw EAVIFileError(Format("chunk %d of stream %d is missing from the file", n, stream));
    return chunks[static_cast<size_t>(n)];
}

int64_t TAVIFileReader::LastNonEmptyFrame(int32_t stream, int64_t n) const {
    const auto& chunks = Stream(stream).Chunks;
    // n past the end is clamped to the last chunk; an empty chunk repeats the picture of the last
    // non-empty one.
    n = std::min<int64_t>(n, static_cast<int64_t>(chunks.size()) - 1);
    for (; n >= 0; --n)
        if (chunks[static_cast<size_t>(n)].Size != 0) return n;
    return -1;
}

// Only a chunk marked Key that also carries data qualifies.
int64_t TAVIFileReader::KeyFrameAtOrBefore(int32_t stream, int64_t n) const {
    const auto& chunks = Stream(stream).Chunks;
    n = std::min<int64_t>(n, static_cast<int64_t>(chunks.size()) - 1);
    for (; n >= 0; --n)
        if (chunks[static_cast<size_t>(n)].Key && chunks[static_cast<size_t>(n)].Size != 0) return n;
    return -1;
}

int64_t TAVIFileReader::NextNonEmptyFrame(int32_t stream, int64_t n) const {
    const auto& chunks = Stream(stream).Chunks;
    // Starts at n + 1 and never below 0, so n = -1 searches from the first chunk.
    for (int64_t i = std::max<int64_t>(n + 1, 0); i < static_cast<int64_t>(chunks.size()); ++i)
        if (chunks[static_cast<size_t>(i)].Size != 0) return i;
    return -1;
}

void TAVIFileReader::ReadChunk(const TAVIChunk& chunk, std::vector<uint8_t>& out) {
    if (chunk.Size > MaxChunkSize) throw EAVIFileError("chunk too large");
    // The whole chunk must lie inside the file; this check comes before the resize, so a bad chunk
    // allocates nothing.
    if (chunk.Offset < 0 || chunk.Offset + chunk.Size > fileSize_)
        throw EAVIFileError("chunk outside the file");
    out.resize(chunk.Size);
    // An empty chunk yields an empty vector without reading.
    if (chunk.Size &&
        ReadAt(chunk.Offset, out.data(), static_cast<int32_t>(chunk.Size)) != int32_t(chunk.Size))
        throw EAVIFileError("chunk cannot be read");
}

int64_t TAVIFileReader::AudioByteCount(int32_t stream) const {
    const auto& s = Stream(stream);
    return s.ChunkStart.empty() ? 0 : s.ChunkStart.back();
}

// Treats firstByte and count as byte positions in the concatenated chunk data, mapped to chunks
// through ChunkStart. It returns fewer bytes than asked for at the end of the data, at the end of
// the file, or on a short read.
int64_t TAVIFileReader::ReadAudioBytes(int32_t stream, int64_t firstByte, void* destination, int64_t count) {
    const auto& s = Stream(stream);
    if (s.ChunkStart.size() < 2 || firstByte < 0 || count <= 0) return 0;
    // upper_bound finds the first chunk start greater than firstByte, so the chunk before it holds
    // that byte. With {0, 100, 100, 150} and firstByte 120 it yields index 3, so c = 2 and within
    // = 20. Empty chunks are passed over because their start equals the next one. A position at or
    // past the total returns 0.
    auto it = std::upper_bound(s.ChunkStart.begin(), s.ChunkStart.end(), firstByte);
    if (it == s.ChunkStart.end()) return 0;
    size_t c = static_cast<size_t>(it - s.ChunkStart.begin()) - 1;
    auto* out = static_cast<uint8_t*>(destination);
    int64_t done = 0;
    while (done < count && c < s.Chunks.size()) {
        const TAVIChunk& ch = s.Chunks[c];
        const int64_t within = firstByte + done - s.ChunkStart[c];
        const int64_t n = std::min<int64_t>(count - done, int64_t(ch.Size) - within);
        // A chunk with nothing left to give (an empty chunk) is skipped without a read.
        if (n > 0) {
            // Data running past the file end stops the copy, leaving done at what was read so far.
            if (ch.Offset + within + n > fileSize_) break;
            const int32_t got = ReadAt(ch.Offset + within, out + done, static_cast<int32_t>(n));
            done += got;
            if (got != n) break;
        }
        ++c;
    }
    return done;
}

} // namespace korvane
