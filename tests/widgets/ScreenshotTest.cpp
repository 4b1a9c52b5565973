/*
 * Saves a picture of each widget in typical states for a person to look at; the only thing checked
 * is that the files can be written. Shots does the saving and puts its pictures into a screenshots
 * directory beside the test executable. One test goes through the single widgets and boxes, the
 * other through the visible tabs of the effects panel. Each widget is set up and shown before it
 * is saved, since the picture is taken at once.
 */
#include "TestInput.h"

#include "support/ModalHelper.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/CompletionToastWidget.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomJoystick.h"
#include "widgets/CustomLine.h"
#include "widgets/CustomSlider.h"
#include "widgets/CustomVLine.h"
#include "widgets/InputSceneNameDialog.h"
#include "widgets/RoundedLabel.h"
#include "widgets/RoundedMessageBox.h"
#include "widgets/RoundedWidget.h"
#include "widgets/ToggleSwitch.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QPainter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Saves each widget over a mid-grey backdrop so that translucent parts are visible too.
class Shots {
public:
    // mkpath creates missing parents too and succeeds when the directory is already there, so
    // repeated runs write over the earlier pictures.
    Shots() : m_dir(test::executableDir() + "/screenshots") { QDir().mkpath(m_dir); }
    void save(const QString &name, QWidget *w)
    {
        const QPixmap grab = w->grab();
        // The backdrop has the pixmap's pixel size, and the grab is blended onto it, so alpha ends
        // up as a mix with grey.
        QImage out(grab.size(), QImage::Format_ARGB32);
        out.fill(QColor(128, 128, 128));
        QPainter p(&out);
        p.drawPixmap(0, 0, grab);
        // Painting has to be finished before the image is written out.
        p.end();
        // An expectation rather than an assertion, so one failed file does not keep the others
        // from being saved.
        EXPECT_TRUE(out.save(m_dir + "/" + name + ".png")) << name.toStdString();
    }

private:
    QString m_dir;
};

TEST(Screenshots, EveryWidget)
{
    Shots shots;

    RoundedWidget rounded;
    rounded.setBackgroundColor("#3c3c3c");
    rounded.resize(200, 120);
    rounded.show();
    shots.save("rounded_widget", &rounded);

    QWidget holder;
    holder.setStyleSheet("background-color: #202020;");
    holder.resize(260, 160);
    auto *label = new RoundedLabel(&holder);
    label->setBackgroundColor("#2c2c2c");
    // RoundedLabel does not draw its text; if these words appear in the picture, that has broken.
    label->setText("never shown");
    label->setGeometry(10, 10, 240, 140);
    auto *line = new CustomLine(label);
    // Relative to the label, which is 240 wide: 15 + 210 = 225 leaves 15 pixels free on either
    // side, the band around the fill.
    line->setGeometry(15, 60, 210, 1);
    auto *vline = new CustomVLine(label);
    vline->setGeometry(120, 20, 1, 100);
    holder.show();
    shots.save("rounded_label_with_lines", &holder);

    for (bool on : {false, true}) {
        ToggleSwitch sw;
        sw.setFixedSize(92, 36);
        sw.setChecked(on);
        sw.show();
        shots.save(on ? "switch_on" : "switch_off", &sw);
    }

    QWidget sliderHolder;
    sliderHolder.setStyleSheet("background-color: #2c2c2c;");
    auto *layout = new QVBoxLayout(&sliderHolder);
    auto *slider = new CustomSlider(&sliderHolder);
    slider->setOrientation(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(50);
    auto *disabled = new CustomSlider(&sliderHolder);
    disabled->setOrientation(Qt::Horizontal);
    disabled->setRange(0, 100);
    disabled->setValue(30);
    // The knob then shows "50Hz" although the value is 30, so the picture covers both a text of
    // its own and the disabled look.
    disabled->setShowCustomText(true);
    disabled->setCustomText("50Hz");
    disabled->setEnabled(false);
    layout->addWidget(slider);
    layout->addWidget(disabled);
    sliderHolder.resize(300, 110);
    sliderHolder.show();
    shots.save("sliders", &sliderHolder);

    CustomAdjustCameraCard card;
    card.setLabelText("亮度");
    card.setMinimum(-64);
    card.setMaximum(64);
    card.setValue(12);
    card.setResetButtonVisible(true);
    card.resize(520, 75);
    card.show();
    shots.save("card", &card);

    CustomAdjustCameraCard comboCard;
    comboCard.setLabelText("抗闪烁");
    comboCard.setComboVisible(true);
    comboCard.setLineEditVisible(false);
    comboCard.setComboItems({"50Hz", "60Hz"});
    comboCard.setComboCurrentText("50Hz");
    comboCard.setSliderShowCustomText(true);
    comboCard.setCardEnabled(false);
    comboCard.resize(520, 75);
    comboCard.show();
    shots.save("card_combo_disabled", &comboCard);

    // 0 is at rest, 1 disabled, 2 held; the number also picks the file name below.
    for (int variant = 0; variant < 3; ++variant) {
        CustomJoystick stick;
        stick.resize(200, 200);
        stick.setEnabled(variant != 1);
        stick.show();
        stick.recenter();
        if (variant == 2) {
            stick.setKnobPosition(0.5, -0.3);
            // Pressed 60 pixels right of the centre of the 200 x 200 stick and not released, so
            // the picture shows it while held.
            test::press(&stick, {160, 100});
        }
        const char *names[] = {"joystick", "joystick_disabled", "joystick_held_right"};
        shots.save(names[variant], &stick);
    }

    // The callback is handed over first because the box exists only inside the call that follows;
    // the picture is taken through the pointer the callback receives.
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) { shots.save("message_box", box); });
    showRoundedInformation(nullptr, "提示", "场景已保存", QMessageBox::Ok | QMessageBox::Cancel);
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) { shots.save("warning_box", box); });
    showRoundedWarning(nullptr, "警告", "摄像头打开失败", QMessageBox::Ok);

    auto *toast = new CompletionToastWidget(nullptr, 0, QDir::tempPath());
    toast->showToast(60000);
    shots.save("toast_recording", toast);
    // The toast has no parent to delete it, so it is removed here once its picture is saved.
    delete toast;

    InputSceneNameDialog dialog;
    // show() returns at once, whereas exec() would wait for an answer and the picture would never
    // be taken.
    dialog.show();
    shots.save("scene_name_dialog", &dialog);
}

// The effects panel on each tab the user sees, with one section switched on per tab.
TEST(Screenshots, EffectsPanelTabs)
{
    // Declared before the panel, so the directory outlives it. HOME is redirected before the panel
    // is built, which keeps paths derived from it independent of the user's own files.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    Shots shots;
    BeautifyWidget panel;
    panel.applyLowLatencyMode(true);
    panel.setFilterPresetEnabled(true);
    panel.setFilterPresetIndex(3);
    panel.setGreenEnabled(true);
    panel.setGreenPresetIndex(1);
    // The setters above do not enable the green controls by themselves; without this call that
    // section would be pictured as on but greyed out.
    panel.updateControlsEnabled();
    panel.show();
    // Indexed by tab number with the hidden tab counted, so the empty name at 1 is skipped by the
    // loop. A new tab needs an entry here, or names[tab] reads past the end.
    const char *names[] = {"panel_filter", "", "panel_green", "panel_blur", "panel_replace"};
    for (int tab = 0; tab < panel.tabWidget()->count(); ++tab) {
        if (!panel.tabWidget()->isTabVisible(tab))
            continue;
        panel.tabWidget()->setCurrentIndex(tab);
        // Lets the newly raised page be laid out before it is grabbed.
        QApplication::processEvents();
        shots.save(names[tab], &panel);
    }
}

} // namespace
