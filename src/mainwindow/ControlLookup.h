#pragma once

#include "mainwindow/SceneData.h"

#include <string_view>

// What a scene record says about one of its controls, found by its name. The first entry of a name
// counts; a name the record does not hold answers false throughout.
namespace ControlLookup {

const UvcXuParam *find(const SceneData &scene, std::string_view proc);

// The control exists when it can run in at least one mode.
bool hasControl(const SceneData &scene, std::string_view proc);
bool controlSupportsAuto(const SceneData &scene, std::string_view proc);
bool controlSupportsManual(const SceneData &scene, std::string_view proc);
bool controlAutoOn(const SceneData &scene, std::string_view proc);

} // namespace ControlLookup
