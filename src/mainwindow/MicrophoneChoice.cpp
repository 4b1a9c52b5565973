/*
 * Turns a saved microphone id into the input to use and into the combo row to select, as two
 * functions that keep no state.
 */
#include "mainwindow/MicrophoneChoice.h"

MicrophoneInfo chooseMicrophone(const QList<MicrophoneInfo> &inputs, const QString &savedId,
                                const QString &cameraName, const MicrophoneInfo &systemDefault)
{
    if (!savedId.isEmpty()) {
        for (const MicrophoneInfo &input : inputs) {
            if (input.id == savedId)
                return input;
        }
    }
    // An empty name must skip the loop: contains() finds an empty string in every description, so
    // the first input would win.
    if (!cameraName.isEmpty()) {
        for (const MicrophoneInfo &input : inputs) {
            if (input.description.contains(cameraName, Qt::CaseInsensitive))
                return input;
        }
    }
    return systemDefault;
}

int microphoneComboRow(const QList<MicrophoneInfo> &inputs, const QString &savedId)
{
    int row = 0;
    if (savedId.isEmpty())
        return row;
    for (int i = 0; i < inputs.size(); ++i) {
        if (inputs[i].id == savedId)
            row = i + 1;
    }
    return row;
}
