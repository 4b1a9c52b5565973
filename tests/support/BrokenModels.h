#pragma once

#include <QString>

#include <ostream>
#include <string>
#include <vector>

namespace test {

// The damaged copies of the stand-in models that the build writes under "<models>/broken/": how a
// file is damaged, which model it is, and what the loader must say about it.
struct BrokenModel {
    const char *kind;      // flipped, truncated, huge, zerodim
    const char *file;      // the damaged model's file name
    const char *companion; // a sound model that must sit beside it for the file to be used, or null
    const char *shape;     // for a refused size: the shape the warning names, else null
};

void PrintTo(const BrokenModel &model, std::ostream *os);

// Every damaged model the build writes.
const std::vector<BrokenModel> &brokenModels();

// The damaged file, under the build's folder of stand-in models.
QString brokenModelPath(const QString &modelsDir, const BrokenModel &model);
// The undamaged model of that file name, under the same folder.
QString soundModelPath(const QString &modelsDir, const char *file);
// A test name: kind and model, such as "huge_selfie_segmentation".
std::string brokenModelName(const BrokenModel &model);

// Caps the address space at `gigabytes` (2 GB unless a case needs more for the whole program), so
// that a model that makes the program allocate without bound ends the (child) process rather than
// the test machine. False when the limit cannot be set.
bool limitAddressSpace(int gigabytes = 2);

} // namespace test
