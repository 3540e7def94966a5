#pragma once
// Registration records of the built-in sources, registered by the plug-in list in
// this order: "AVI", "GRAPHIC", "WAVE", "Y4M", "DSHOW" (the media-framework source, priority -1).
#include "sources/ZRAPI.h"

namespace korvane {

const TZR_PluginClass& ZRAVIPluginClass();
const TZR_PluginClass& ZRGraphicPluginClass();
const TZR_PluginClass& ZRWavePluginClass();
const TZR_PluginClass& ZRY4MPluginClass();
const TZR_PluginClass& ZRMediaPluginClass();

} // namespace korvane
