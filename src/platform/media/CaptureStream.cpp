#include "platform/media/CaptureStream.h"
