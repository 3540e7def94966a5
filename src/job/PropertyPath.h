#pragma once
// Reading and changing published properties by their dotted names, as the text
// form of the files spells them ("Job.MPEG.Video.CBR_BitRate"); items of a
// collection are addressed by their index ("Job.SourceList.0.Video.SourceFileName").
#include "job/Persistent.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

class EPropertyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value of one property as the text form writes it (names for enumerations,
// True/False for booleans). Raises EPropertyError for an unknown name.
std::string GetPropertyText(const TPersistent& root, const std::string& rootName, const std::string& path);
// Sets one property from text; a property pinned by its "_ReadOnly" lock, an
// unknown name or a value of the wrong kind raises EPropertyError.
void SetPropertyText(TPersistent& root, const std::string& rootName, const std::string& path,
                     const std::string& value);
// Every plain property under root as (dotted name, value), in published order.
std::vector<std::pair<std::string, std::string>> ListProperties(const TPersistent& root,
                                                                const std::string& rootName);

} // namespace korvane
