/*
 * Answers questions about a scene's controls through one linear search by name, repeated on each
 * call, with null from the search turned into false.
 */
#include "mainwindow/ControlLookup.h"

namespace ControlLookup {

const UvcXuParam *find(const SceneData &scene, std::string_view proc)
{
    for (const UvcXuParam &param : scene.uvcXuData) {
        // The result points into the scene's own list, so it must not be used after the scene is
        // gone or that list changes.
        if (param.proc == proc)
            return &param;
    }
    return nullptr;
}

bool hasControl(const SceneData &scene, std::string_view proc)
{
    const UvcXuParam *param = find(scene, proc);
    return param && (param->supportAuto || param->supportManual);
}

bool controlSupportsAuto(const SceneData &scene, std::string_view proc)
{
    const UvcXuParam *param = find(scene, proc);
    return param && param->supportAuto;
}

bool controlSupportsManual(const SceneData &scene, std::string_view proc)
{
    const UvcXuParam *param = find(scene, proc);
    return param && param->supportManual;
}

bool controlAutoOn(const SceneData &scene, std::string_view proc)
{
    const UvcXuParam *param = find(scene, proc);
    // Reports the stored mode alone, without checking supportAuto.
    return param && param->autoMode;
}

} // namespace ControlLookup
