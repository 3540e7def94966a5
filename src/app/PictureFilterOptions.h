#pragma once
// Options that switch on the picture filters for `korvane-cli frames`:
//   --deinterlace TYPE      a deinterlace method by name (see the usage text) or number 0..16
//   --field-order tff|bff   which field comes first (default bff, as in a new project)
//   --interlaced            the source is interlaced (noise reduction keeps to one field)
//   --denoise S[,R]         spatial noise reduction, strength 1..100, range 1..4
//   --denoise3d S[,hq]      temporal noise reduction, strength 1..100, hq: the 5 x 5 block test
//   --sharpen X,Y[,field]   edge sharpening, amounts -127..127
//   --ghost edge|lum:O,S[,B] a ghost reduction item (offset, scale, blur); may repeat
//   --colour basic:B,C,G,R,B the basic colour setting (brightness, contrast, gamma, red, blue)
// They are written into the job like a project's settings.
#include "job/MPEGEncodeJob.h"

#include <optional>
#include <string>
#include <vector>

namespace korvane {

struct TPictureFilterOptions {
    std::optional<int32_t> Deinterlace;
    std::optional<bool> TopFieldFirst;
    bool Interlaced = false;
    std::optional<std::pair<int32_t, int32_t>> Denoise;
    std::optional<std::pair<int32_t, bool>> Denoise3D;
    std::optional<std::array<int32_t, 3>> Sharpen;
    struct TGhost {
        bool Lum = false;
        int32_t Offset = 0, Scale = 0, Blur = 0;
    };
    std::vector<TGhost> Ghosts;
    std::optional<std::array<int32_t, 5>> Basic;
    bool Any() const {
        return Deinterlace || Denoise || Denoise3D || Sharpen || !Ghosts.empty() || Basic || TopFieldFirst ||
               Interlaced;
    }
};

// Takes the options above out of args (the others stay, in order). False with a
// message in error for a missing or bad value.
bool TakePictureFilterOptions(std::vector<std::string>& args, TPictureFilterOptions& options,
                              std::string& error);

// Writes the options into item 0 of the job.
void ApplyPictureFilterOptions(const TPictureFilterOptions& options, TMPEGEncodeJob& job);

extern const char* const kPictureFilterOptionsUsage;

} // namespace korvane
