/*
 * Splits an MPEG-1 system stream or MPEG-2 program stream into packs and packets, recording file
 * offsets, header fields and time stamps, then rebuilds and checks single streams from them.
 * ParseSystemStream produces a SystemStream whose packet offsets point into the byte vector it was
 * given, so Demux and ReplayBuffer must be passed that same vector. ReplayBuffer joins one
 * stream's payloads and cuts them into access units with VideoUnits, AudioUnits or fixed LPCM
 * frames. It then tests each unit's arrival time against its decoding time, and the buffer
 * fullness against the signalled size. VideoBuilder, AudioFrame, AC3Frame and Append build small
 * elementary streams to feed in.
 */
#pragma once
// Test-side tools for system streams, written from the MPEG-1 and MPEG-2
// systems layers and independent of the multiplexer: a pack/packet parser, a
// demultiplexer, a P-STD buffer replay, and builders of small synthetic
// elementary streams.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::systest {

using Bytes = std::vector<uint8_t>;

struct Packet {
    // Index into SystemStream::packs of the pack this packet follows; it is -1 for a packet that
    // comes before any pack header.
    int64_t packIndex = 0;
    int64_t position = 0; // file offset of 00 00 01 id
    uint8_t id = 0;
    uint8_t subId = 0; // private_stream_1 substream
    // Counts the 0xFF bytes: in MPEG-1 those before the other header fields, in MPEG-2 those left
    // over at the end of the header data length.
    int stuffing = 0;  // stuffing bytes in the header
    bool hasStd = false;
    // STD buffer field as read: the size counts units of 1024 bytes when stdScale is 1, else units
    // of 128 bytes.
    int stdScale = 0, stdSize = 0;
    int tsKind = 0; // 0 none, 1 PTS, 2 PTS+DTS
    // 33-bit 90 kHz values; when only a PTS is present, dts is set equal to it.
    int64_t pts = 0, dts = 0;
    int64_t payloadPos = 0; // file offset of the elementary-stream payload
    // Runs from payloadPos to the end of the packet, so it excludes the substream byte and the
    // private header.
    int32_t payloadLen = 0;
    Bytes privateHeader; // AC-3: frame count and pointer; LPCM: also frame number, format, range
};

struct Pack {
    int64_t position = 0;
    int64_t size = 0; // bytes up to the next pack (or the end)
    // 90 kHz base only; for MPEG-2 the 27 MHz extension bits are not read.
    int64_t scr = 0;
    // Units of 50 bytes per second, which is how ReplayBuffer turns it into a byte rate.
    int32_t muxRate = 0;
    bool systemHeader = false;
    int32_t rateBound = 0;
    // Set when an end code comes after this pack's start and before the next pack header.
    bool endsWithEndCode = false;
    bool zeroTail20 = false; // the last 20 bytes are zero
};

struct SystemStream {
    // Set by the first pack header carrying MPEG-2 marker bits; from then on, packet headers are
    // read with the PES layout.
    bool mpeg2 = false;
    std::vector<Pack> packs;
    std::vector<Packet> packets;
    std::map<int, int> stdBound; // stream id -> bytes, from system headers
    // Number of padding packets; their contents are skipped by length.
    int padding = 0;
};

// Joins a 33-bit time stamp from the five-byte PTS/DTS and MPEG-1 SCR layout, dropping the marker
// bits: 3 bits from byte 0, 8 + 7 from bytes 1–2, and 8 + 7 from bytes 3–4.
inline int64_t ReadTime(const uint8_t* b) {
    return (int64_t(b[0] & 0x0E) << 29) | (int64_t(b[1]) << 22) | (int64_t(b[2] & 0xFE) << 14) |
           (int64_t(b[3]) << 7) | (b[4] >> 1);
}

// Parses a whole MPEG-1 system or MPEG-2 program stream; throws on anything malformed.
inline SystemStream ParseSystemStream(const Bytes& d) {
    SystemStream s;
    size_t pos = 0;
    // pos is captured by reference, so every error names the offset reached when it was thrown.
    auto fail = [&](const std::string& why) { throw std::runtime_error(why + " at " + std::to_string(pos)); };
    // Guards fixed-size header reads; any shortfall ends the parse with "truncated".
    auto need = [&](size_t n) {
        if (pos + n > d.size()) fail("truncated");
    };
    // Stops when fewer than four bytes remain, so a tail of one to three bytes is accepted without
    // error.
    while (pos + 4 <= d.size()) {
        // Zero bytes between packets are taken as filler one at a time; any nonzero byte that is
        // not part of a start code fails.
        if (!(d[pos] == 0 && d[pos + 1] == 0 && d[pos + 2] == 1)) {
            if (d[pos] != 0) fail("garbage between packets");
            ++pos;
            continue;
        }
        const uint8_t code = d[pos + 3];
        if (code == 0xBA) {
            Pack p;
            p.position = static_cast<int64_t>(pos);
            need(12);
            // Top bits 01 mark an MPEG-2 pack header: 14 bytes plus the stuffing counted in the
            // low three bits of its tenth byte. Anything else must carry the MPEG-1 nibble 0010.
            if ((d[pos + 4] & 0xC0) == 0x40) {
                need(14);
                s.mpeg2 = true;
                const uint8_t* b = &d[pos + 4];
                p.scr = (int64_t(b[0] & 0x38) << 27) | (int64_t(b[0] & 0x03) << 28) | (int64_t(b[1]) << 20) |
                        (int64_t(b[2] & 0xF8) << 12) | (int64_t(b[2] & 0x03) << 13) | (int64_t(b[3]) << 5) |
                        (b[4] >> 3);
                // 22-bit mux rate spread over three bytes, with marker bits dropped.
                p.muxRate = (b[6] << 14) | (b[7] << 6) | (b[8] >> 2);
                pos += 14 + (b[9] & 7);
            } else {
                if ((d[pos + 4] & 0xF0) != 0x20) fail("bad pack header");
                p.scr = ReadTime(&d[pos + 4]);
                p.muxRate = ((d[pos + 9] & 0x7F) << 15) | (d[pos + 10] << 7) | (d[pos + 11] >> 1);
                pos += 12;
            }
            // A new pack closes the previous one, whose size becomes the distance between their
            // starts; the last pack is sized after the loop.
            if (!s.packs.empty()) s.packs.back().size = p.position - s.packs.back().position;
            s.packs.push_back(p);
            continue;
        }
        if (code == 0xB9) {
            if (!s.packs.empty()) s.packs.back().endsWithEndCode = true;
            pos += 4;
            continue;
        }
        // Pack (0xBA) and end (0xB9) codes are handled above, so any other code below 0xBB, such
        // as a video start code, cannot begin a packet here.
        if (code < 0xBB) fail("unexpected start code");
        need(6);
        // 16-bit packet length counting the bytes after the six-byte prefix; the packet must end
        // inside the data.
        const int len = (d[pos + 4] << 8) | d[pos + 5];
        const size_t end = pos + 6 + static_cast<size_t>(len);
        if (end > d.size()) fail("packet past the end");
        // System header: rate_bound sits in bytes 6..8, and stream entries start at byte 12, three
        // bytes each (stream id, then scale bit and 13-bit size). An entry for a stream already
        // seen overwrites its bound.
        if (code == 0xBB) {
            s.packs.back().systemHeader = true;
            s.packs.back().rateBound = ((d[pos + 6] & 0x7F) << 15) | (d[pos + 7] << 7) | (d[pos + 8] >> 1);
            for (size_t k = pos + 12; k + 3 <= end; k += 3) {
                const int scale = (d[k + 1] >> 5) & 1;
                const int size = ((d[k + 1] & 0x1F) << 8) | d[k + 2];
                s.stdBound[d[k]] = size * (scale ? 1024 : 128);
            }
        } else if (code == 0xBE) {
            ++s.padding;
        } else if (code != 0xBC && code != 0xBF) {
            Packet pk;
            pk.packIndex = static_cast<int64_t>(s.packs.size()) - 1;
            pk.position = static_cast<int64_t>(pos);
            pk.id = code;
            size_t k = pos + 6;
            // MPEG-1 packet header: stuffing, an optional STD field, then a PTS, a PTS plus DTS,
            // or the single byte 0x0F meaning no time stamp.
            if (!s.mpeg2) {
                while (d[k] == 0xFF) {
                    ++pk.stuffing;
                    ++k;
                }
                if ((d[k] & 0xC0) == 0x40) {
                    pk.hasStd = true;
                    pk.stdScale = (d[k] >> 5) & 1;
                    pk.stdSize = ((d[k] & 0x1F) << 8) | d[k + 1];
                    k += 2;
                }
                if ((d[k] & 0xF0) == 0x20) {
                    pk.tsKind = 1;
                    pk.pts = pk.dts = ReadTime(&d[k]);
                    k += 5;
                } else if ((d[k] & 0xF0) == 0x30) {
                    pk.tsKind = 2;
                    pk.pts = ReadTime(&d[k]);
                    pk.dts = ReadTime(&d[k + 5]);
                    k += 10;
                } else if (d[k] == 0x0F) {
                    k += 1;
                } else {
                    fail("bad packet header");
                }
            } else {
                // MPEG-2 PES header: a byte with marker bits 10, a flags byte, the header data
                // length, then optional fields inside that length.
                if ((d[k] & 0xC0) != 0x80) fail("bad PES header");
                const int flags = d[k + 1];
                const int hdl = d[k + 2];
                const size_t dataEnd = k + 3 + static_cast<size_t>(hdl);
                size_t q = k + 3;
                const int ptsDts = flags >> 6;
                if (ptsDts == 2) {
                    pk.tsKind = 1;
                    pk.pts = pk.dts = ReadTime(&d[q]);
                    q += 5;
                } else if (ptsDts == 3) {
                    pk.tsKind = 2;
                    pk.pts = ReadTime(&d[q]);
                    pk.dts = ReadTime(&d[q + 5]);
                    q += 10;
                }
                // Only the PTS/DTS flags and the extension flag may be set; the ESCR, ES rate,
                // trick mode, copy info and CRC flags fail.
                if (flags & 0x3E) fail("unexpected PES flags");
                if (flags & 0x01) {
                    const int ext = d[q++];
                    // Only the P-STD buffer field (0x10) is read from the extension; the private
                    // data, pack header and sequence counter flags fail.
                    if (ext & 0xE0) fail("unexpected PES extension");
                    if (ext & 0x10) {
                        pk.hasStd = true;
                        pk.stdScale = (d[q] >> 5) & 1;
                        pk.stdSize = ((d[q] & 0x1F) << 8) | d[q + 1];
                        q += 2;
                    }
                }
                // Whatever remains of the header data length must be stuffing.
                while (q < dataEnd) {
                    if (d[q] != 0xFF) fail("non-stuffing byte in PES header");
                    ++pk.stuffing;
                    ++q;
                }
                k = dataEnd;
                // For private_stream_1, the first payload byte is the substream id, followed by
                // the private header.
                if (code == 0xBD) {
                    pk.subId = d[k];
                    // AC-3: frame count and pointer; DVD LPCM (0xA0..0xA7) adds three format bytes.
                    const size_t privateLen = (pk.subId & 0xF8) == 0xA0 ? 6 : 3;
                    if (k + 1 + privateLen > end) fail("private header past the packet");
                    pk.privateHeader.assign(d.begin() + static_cast<std::ptrdiff_t>(k + 1),
                                            d.begin() + static_cast<std::ptrdiff_t>(k + 1 + privateLen));
                    k += 1 + privateLen;
                }
            }
            pk.payloadPos = static_cast<int64_t>(k);
            pk.payloadLen = static_cast<int32_t>(end - k);
            s.packets.push_back(pk);
        }
        // Every packet, including system headers and padding, is left by its length field, not by
        // the bytes that were parsed.
        pos = end;
    }
    if (!s.packs.empty()) s.packs.back().size = static_cast<int64_t>(d.size()) - s.packs.back().position;
    // zeroTail20 needs at least 20 bytes in the pack. It checks the last 20 bytes of the pack's
    // extent, which for the last pack runs to the end of the data.
    for (auto& p : s.packs) {
        bool zero = p.size >= 20;
        for (int64_t i = p.position + p.size - 20; zero && i < p.position + p.size; ++i)
            zero = d[static_cast<size_t>(i)] == 0;
        p.zeroTail20 = zero;
    }
    return s;
}

// Joins the payloads of one stream in packet order, without private headers. For 0xBD only the
// given substream is taken; for other ids subId is ignored. No match gives an empty result.
inline Bytes Demux(const SystemStream& s, const Bytes& d, uint8_t id, uint8_t subId = 0) {
    Bytes out;
    for (const auto& p : s.packets) {
        if (p.id != id || (id == 0xBD && p.subId != subId)) continue;
        out.insert(out.end(), d.begin() + p.payloadPos, d.begin() + p.payloadPos + p.payloadLen);
    }
    return out;
}

// ---- elementary-stream access units (for the buffer replay) ----

struct Unit {
    // Offset and length within the joined elementary stream.
    int64_t start = 0, size = 0;
};

// Video: a unit per picture; sequence and GOP headers belong to the picture that follows.
inline std::vector<Unit> VideoUnits(const Bytes& es, double& framePeriodTicks) {
    // Indexed by the sequence header's frame_rate_code.
    static const double kRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    std::vector<Unit> units;
    int64_t boundary = 0;
    // A unit is cut only at a sequence, GOP or picture start code that comes after a slice. This
    // is how headers placed before a picture stay in that picture's unit.
    bool sliceSeen = false, pictureSeen = false;
    framePeriodTicks = 0;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (!(es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1)) continue;
        const uint8_t c = es[i + 3];
        // Only the first sequence header sets the period: 90000 divided by the rate, e.g. 3003
        // ticks at 30000/1001.
        if (c == 0xB3 && framePeriodTicks == 0) framePeriodTicks = 90000.0 / kRates[es[i + 7] & 0x0F];
        if ((c == 0xB3 || c == 0xB8 || c == 0x00) && sliceSeen) {
            units.push_back({boundary, static_cast<int64_t>(i) - boundary});
            boundary = static_cast<int64_t>(i);
            sliceSeen = false;
        }
        if (c == 0x00) pictureSeen = true;
        // Slice codes (0x01..0xAF) count only once any picture start code has appeared.
        if (c >= 0x01 && c <= 0xAF && pictureSeen) sliceSeen = true;
    }
    // The last unit runs to the end and so includes an end code. A stream with no slices becomes
    // one unit of all its bytes, and an empty one becomes {0, 0}.
    units.push_back({boundary, static_cast<int64_t>(es.size()) - boundary});
    return units;
}

// MPEG audio (Layer I/II, ID 1) and AC-3: a unit per frame; frame length from the header.
inline std::vector<Unit> AudioUnits(const Bytes& es, bool ac3, double& frameTicks) {
    std::vector<Unit> units;
    size_t pos = 0;
    frameTicks = 0;
    // Steps from offset 0 by computed frame lengths without searching for sync words, so the data
    // must begin on a frame and stay aligned; it stops with fewer than five bytes left.
    while (pos + 5 <= es.size()) {
        size_t len = 0;
        if (ac3) {
            static const int kBase[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                          192, 224, 256, 320, 384, 448, 512, 576, 640};
            // fscod is the top two bits of byte 4 and frmsizecod the low six; each pair of codes
            // shares one bit rate.
            const int fscod = es[pos + 4] >> 6, code = es[pos + 4] & 0x3F;
            const int kbps = kBase[code / 2];
            const int rate = fscod == 0 ? 48000 : fscod == 1 ? 44100 : 32000;
            // Bytes per frame: 4 per kbps at 48 kHz, 6 at 32 kHz, and at 44.1 kHz 960/441 words
            // per kbps plus one word on odd codes. E.g. code 20 is 192 kbps, giving 768 bytes at
            // 48 kHz.
            len = static_cast<size_t>(fscod == 0   ? kbps * 4
                                      : fscod == 2 ? kbps * 6
                                                   : (kbps * 960 / 441 + (code & 1)) * 2);
            // 1536 samples per frame: 2880 ticks at 48 kHz.
            frameTicks = 1536.0 * 90000 / rate;
        } else {
            static const int kL2[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
            static const int kRates[3] = {44100, 48000, 32000};
            const int rate = kRates[(es[pos + 2] >> 2) & 3];
            // 144 × bit rate / sample rate bytes plus the padding bit: at 224 kbps and 44.1 kHz,
            // 731 bytes, or 732 when padded.
            len = static_cast<size_t>(144 * kL2[es[pos + 2] >> 4] * 1000 / rate + ((es[pos + 2] >> 1) & 1));
            // 1152 samples per frame: about 2351 ticks at 44.1 kHz.
            frameTicks = 1152.0 * 90000 / rate;
        }
        // The last frame is clipped to the bytes actually present.
        units.push_back({static_cast<int64_t>(pos), static_cast<int64_t>(std::min(len, es.size() - pos))});
        pos += len;
    }
    return units;
}

// Replays the system target decoder buffer of one stream: bytes enter at the
// pack's mux rate starting from its SCR, a unit leaves whole at its decoding
// time. Returns the violations found (empty when the stream is compliant).
// With lpcmFrameBytes the stream is DVD LPCM: units are frames of that many
// bytes lasting 1/600 s.
inline std::vector<std::string> ReplayBuffer(const SystemStream& s, const Bytes& d, uint8_t id, uint8_t subId,
                                             bool video, bool ac3, int64_t lpcmFrameBytes = 0) {
    std::vector<std::string> problems;
    const int scrByte = s.mpeg2 ? 9 : 8; // index of the byte that ends the SCR field
    // One packet's payload within the joined stream, entering at its pack's constant byte rate.
    struct Piece {
        int64_t esStart;
        int64_t len;
        double t0;      // arrival of the first payload byte (90 kHz)
        double perByte; // ticks per byte
    };
    std::vector<Piece> pieces;
    Bytes es;
    // Starts from the system header bound and is replaced by every STD field met in the loop, so
    // the last one seen applies to the whole replay.
    int bufferSize = s.stdBound.count(id) ? s.stdBound.at(id) : 0;
    // Time stamps by the elementary-stream position of the packet's payload.
    std::vector<std::pair<int64_t, std::pair<int64_t, int64_t>>> stamps; // payload start, (pts, dts)
    // End offset of each stamped payload: a stamp goes to the first unit that starts inside that
    // payload.
    std::vector<int64_t> stampEnds;
    for (const auto& p : s.packets) {
        if (p.id != id || (id == 0xBD && p.subId != subId)) continue;
        const Pack& pack = s.packs[static_cast<size_t>(p.packIndex)];
        if (p.hasStd) bufferSize = p.stdSize * (p.stdScale ? 1024 : 128);
        // muxRate counts 50 bytes per second; the rate 3528 is 176400 bytes/s, about 0.51 ticks
        // per byte.
        const double perByte = 90000.0 / (pack.muxRate * 50.0);
        // The SCR times the byte that ends the SCR field, so the payload start is offset by the
        // bytes between that byte and the payload.
        const double t0 = pack.scr + (p.payloadPos - pack.position - scrByte) * perByte;
        pieces.push_back({static_cast<int64_t>(es.size()), p.payloadLen, t0, perByte});
        if (p.tsKind) {
            stamps.push_back({static_cast<int64_t>(es.size()), {p.pts, p.dts}});
            stampEnds.push_back(static_cast<int64_t>(es.size()) + p.payloadLen);
        }
        es.insert(es.end(), d.begin() + p.payloadPos, d.begin() + p.payloadPos + p.payloadLen);
    }
    if (es.empty()) return {"stream has no packets"};
    double step = 0;
    std::vector<Unit> units;
    if (lpcmFrameBytes > 0) {
        // 150 ticks is one LPCM frame at 90 kHz.
        step = 150;
        for (int64_t at = 0; at < static_cast<int64_t>(es.size()); at += lpcmFrameBytes)
            units.push_back({at, std::min<int64_t>(lpcmFrameBytes, static_cast<int64_t>(es.size()) - at)});
    } else {
        // The unit finder also sets step to its frame period for the fill-in below.
        units = video ? VideoUnits(es, step) : AudioUnits(es, ac3, step);
    }
    // Decoding time of every unit: stamped units from their packet, the others follow at one frame period.
    std::vector<double> dts(units.size(), -1);
    size_t u = 0;
    // Stamps and units are both in stream order, so one forward pass pairs them. A stamp whose
    // payload has no unit starting in it goes unused.
    for (size_t k = 0; k < stamps.size(); ++k) {
        while (u < units.size() && units[u].start < stamps[k].first)
            ++u;
        if (u < units.size() && units[u].start < stampEnds[k])
            dts[u] = static_cast<double>(stamps[k].second.second);
    }
    // Without a time on unit 0 nothing else can be derived, so this is the only problem reported.
    if (dts[0] < 0) return {"first unit has no time stamp"};
    for (size_t k = 1; k < units.size(); ++k)
        if (dts[k] < 0) dts[k] = dts[k - 1] + step;
    // Time by which a stream byte has entered. Its piece is the last one whose esStart is not
    // above it, and the +1 counts the byte itself.
    auto arrival = [&](int64_t esByte) {
        auto it = std::upper_bound(pieces.begin(), pieces.end(), esByte,
                                   [](int64_t b, const Piece& p) { return b < p.esStart; });
        --it;
        return it->t0 + (esByte - it->esStart + 1) * it->perByte;
    };
    // Underflow: every unit must be complete at its decoding time.
    for (size_t k = 0; k < units.size(); ++k) {
        const double last = arrival(units[k].start + units[k].size - 1);
        // A unit may complete up to one tick after its decoding time.
        if (last > dts[k] + 1.0)
            problems.push_back("underflow: unit " + std::to_string(k) + " complete at " +
                               std::to_string(last) + " after its decoding time " + std::to_string(dts[k]));
    }
    // Overflow: fullness just before every removal and at the end of every packet.
    std::vector<double> checks;
    // Checked just before each removal: at dts minus 1e-6, the unit due at dts still counts as
    // held.
    for (size_t k = 0; k < units.size(); ++k)
        checks.push_back(dts[k] - 1e-6);
    for (const auto& p : pieces)
        checks.push_back(p.t0 + (p.len - 1) * p.perByte);
    // Sorting makes the one overflow reported the earliest found.
    std::sort(checks.begin(), checks.end());
    for (double t : checks) {
        double arrived = 0;
        for (const auto& p : pieces) {
            // This break relies on no later piece starting earlier in time.
            if (p.t0 > t) break;
            // Bytes of a piece in by time t, capped at its length: at t = t0 + 2.5 × perByte, 3
            // bytes have arrived.
            arrived += std::min<double>(p.len, std::floor((t - p.t0) / p.perByte) + 1);
        }
        double removed = 0;
        for (size_t k = 0; k < units.size(); ++k)
            if (dts[k] <= t) removed += static_cast<double>(units[k].size);
        if (arrived - removed > bufferSize) {
            problems.push_back("overflow at " + std::to_string(t) + ": " + std::to_string(arrived - removed) +
                               " bytes in a buffer of " + std::to_string(bufferSize));
            // The search stops at the first overflow, so at most one overflow message is returned.
            break;
        }
    }
    return problems;
}

// ---- synthetic elementary streams ----

struct VideoBuilder {
    // Bytes written so far; each call appends one start code and its body.
    Bytes b;
    void Code(uint8_t c) { b.insert(b.end(), {0, 0, 1, c}); }
    // Writes 12-bit width and height, aspect code 1 above the frame rate code, an 18-bit bit rate
    // in 400 bit/s units, a marker bit (0x20) and a 10-bit VBV size, leaving the constrained and
    // matrix flags zero. The defaults give 2875 × 400 = 1150000 bit/s.
    void SequenceHeader(int frameRateCode, int64_t bitRate400 = 2875, int vbv = 20, int w = 352,
                        int h = 240) {
        Code(0xB3);
        b.push_back(static_cast<uint8_t>(w >> 4));
        b.push_back(static_cast<uint8_t>(((w & 15) << 4) | (h >> 8)));
        b.push_back(static_cast<uint8_t>(h));
        b.push_back(static_cast<uint8_t>(0x10 | frameRateCode));
        b.push_back(static_cast<uint8_t>(bitRate400 >> 10));
        b.push_back(static_cast<uint8_t>(bitRate400 >> 2));
        b.push_back(static_cast<uint8_t>(((bitRate400 & 3) << 6) | 0x20 | (vbv >> 5)));
        b.push_back(static_cast<uint8_t>((vbv & 31) << 3));
    }
    // The 12-bit bit-rate extension spans bytes 2 and 3 and ends in the marker bit; the 8-bit VBV
    // extension follows, and low_delay and the frame rate extensions are zero.
    void SequenceExtension(int bitRateExt, int vbvExt) {
        Code(0xB5);
        // id 1, profile/level 0x48, progressive, 4:2:0, no size extension
        b.push_back(0x14);
        b.push_back(0x8A);
        b.push_back(static_cast<uint8_t>(bitRateExt >> 7));
        b.push_back(static_cast<uint8_t>(((bitRateExt & 0x7F) << 1) | 1));
        b.push_back(static_cast<uint8_t>(vbvExt));
        b.push_back(0x00);
    }
    void Gop() {
        Code(0xB8);
        b.insert(b.end(), {0x00, 0x08, 0x00, 0x40});
    }
    // 10-bit temporal reference, then type as the 3-bit picture coding type, then two fixed bytes.
    void Picture(int temporalReference, int type) {
        Code(0x00);
        b.push_back(static_cast<uint8_t>(temporalReference >> 2));
        b.push_back(static_cast<uint8_t>(((temporalReference & 3) << 6) | (type << 3)));
        b.insert(b.end(), {0xFF, 0xF8});
    }
    // Fixed extension body except repeat_first_field, which is bit 0x02 of the fourth byte.
    void PictureCodingExtension(bool repeatFirstField) {
        Code(0xB5);
        b.insert(b.end(),
                 {0x8F, 0xFF, 0xF3, static_cast<uint8_t>(0x40 | (repeatFirstField ? 0x02 : 0)), 0x80});
    }
    void UserData(const Bytes& body) {
        Code(0xB2);
        b.insert(b.end(), body.begin(), body.end());
    }
    // A repeated 0x5A can never form a 00 00 01 prefix, so VideoUnits finds no start codes inside
    // the filler.
    void Slice(int size, uint8_t fill = 0x5A) {
        Code(0x01);
        b.insert(b.end(), static_cast<size_t>(size), fill);
    }
    void End() { Code(0xB7); }
};

// One Layer I/II frame with a recognisable payload.
inline Bytes AudioFrame(int layer, int bitrateIndex, int sf, bool padding, uint8_t fill = 0x55) {
    static const int kL1[16] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
    static const int kL2[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    static const int kRates[3] = {44100, 48000, 32000};
    const int rate = kRates[sf];
    const int len = layer == 1 ? (12 * kL1[bitrateIndex] * 1000 / rate + padding) * 4
                               : 144 * kL2[bitrateIndex] * 1000 / rate + padding;
    Bytes f(static_cast<size_t>(len), fill);
    f[0] = 0xFF;
    // Sync bits and ID 1, then layer code 4 − layer, then the protection bit set, so the frame has
    // no CRC.
    f[1] = static_cast<uint8_t>(0xF8 | ((4 - layer) << 1) | 1);
    f[2] = static_cast<uint8_t>((bitrateIndex << 4) | (sf << 2) | (padding ? 2 : 0));
    f[3] = 0x04;
    return f;
}

// One AC-3 frame (fscod 0 = 48 kHz) whose payload may hide fake sync words.
inline Bytes AC3Frame(int fscod, int frmsizecod, bool fakeSyncInside = false) {
    static const int kBase[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                  192, 224, 256, 320, 384, 448, 512, 576, 640};
    const int kbps = kBase[frmsizecod / 2];
    // Frame size in 16-bit words; with the 48 kHz frmsizecod 20 this gives 384 words (768 bytes),
    // which matches AudioUnits.
    const int words = fscod == 0 ? kbps * 2 : fscod == 2 ? kbps * 3 : kbps * 960 / 441 + (frmsizecod & 1);
    Bytes f(static_cast<size_t>(words * 2), 0x33);
    f[0] = 0x0B;
    f[1] = 0x77;
    // Bytes 2 and 3, where a CRC would go, keep the filler.
    f[4] = static_cast<uint8_t>((fscod << 6) | frmsizecod);
    f[5] = 0x40;
    // Every 97 bytes from offset 40 the payload holds 0B 77; a reader that steps by frame lengths,
    // as AudioUnits does, is not misled by it.
    if (fakeSyncInside)
        for (size_t i = 40; i + 1 < f.size(); i += 97) {
            f[i] = 0x0B;
            f[i + 1] = 0x77;
        }
    return f;
}

inline void Append(Bytes& a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
}

} // namespace korvane::systest
