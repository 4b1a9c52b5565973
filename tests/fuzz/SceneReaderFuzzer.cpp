// libFuzzer target: any bytes as "CameraSceneConfig.json". The file is read into the ten slots
// and one slot is saved back into it, which walks every member the program keeps unread.
#include "FuzzSupport.h"
#include "mainwindow/SceneStore.h"

#include <QList>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::silenceMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = fuzzsupport::scratchPath("CameraSceneConfig.json");
    fuzzsupport::writeInput(path, data, size);

    QList<SceneData> scenes;
    QList<SceneData> saved;
    SceneStore::loadSceneDataFromJson(path, 10, scenes, saved);
    if (scenes.size() != 10 || saved.size() != 10)
        __builtin_trap();
    const int slot = size > 0 ? data[0] % 10 : 0;
    scenes[slot].name = "fuzz";
    SceneStore::saveSceneToJson(path, slot, scenes);
    return 0;
}
