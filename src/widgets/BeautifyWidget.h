/*
 * Keeps the state of an effects panel in two places: mode, preset indexes, filter intensities and
 * makeup colours are fields, while switch positions and the other slider values have no field here
 * and belong to the child widgets. Changes leave as sig_ signals carrying plain ints, bools,
 * strings and colours, so a receiver needs no knowledge of the controls. The private create
 * functions build pages and rows, and several hand the new controls back through pointer
 * arguments. The accessors expose those controls, which lets a test drive them directly.
 */
#pragma once

#include "widgets/RoundedWidget.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

// This header needs no more than pointers to these types, so a source file that calls their
// methods must include their headers itself.
class CustomSlider;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTabWidget;
class QToolButton;
class QVBoxLayout;
class ToggleSwitch;

// The floating effects panel: quality mode, colour filters (preset or LUT), beauty (built but
// its tab hidden), green screen, background blur and background replacement. It only emits; the
// silent setters show a stored scene without anything going out.
class BeautifyWidget : public RoundedWidget {
    Q_OBJECT
public:
    // The numbers matter: setBeautifyMode, sig_beautifyModeChanged and modeLabel pass the mode as
    // an int, so renumbering changes what 1 means to a receiver.
    enum class BeautifyMode { Fluency = 0, Standard = 1, Quality = 2 };
    Q_ENUM(BeautifyMode)

    // The ten beauty rows, in their order on the tab; the last two carry a colour.
    enum BeautyRow { Smooth, Whitening, SlimFace, BigEye, Blemish, UnderEye, TeethWhite, EyeBrighten, Lipstick,
                     // Counting starts at 0, so Blusher is 9 and BeautyRowCount is 10. A new row
                     // must go before BeautyRowCount to keep that count right, and one put in the
                     // middle shifts the indexes used with beautySlider and beautyResetButton.
                     Blusher, BeautyRowCount };

    // Choosers default to Qt's dialogs; tests put in their own so that no modal loop runs.
    using FileChooser =
        std::function<QString(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)>;
    // A default-constructed result reads as a cancelled choice: accepted is false and both colours
    // are invalid QColor values.
    struct ColorChoice {
        bool accepted = false;
        QColor selected;
        QColor current;
    };
    using ColorChooser = std::function<ColorChoice(QWidget *parent, const QColor &initial, const QString &title,
                                                   const std::function<void(const QColor &)> &onCurrentChanged)>;

    explicit BeautifyWidget(QWidget *parent = nullptr);
    ~BeautifyWidget() override;

    // The function is kept for later calls, so whatever a lambda captures by reference must live
    // as long as the panel can still open a chooser.
    void setFileChooser(FileChooser chooser);
    void setColorChooser(ColorChooser chooser);

    // Silent setters: the widget's signals are blocked, nothing is emitted.
    void setFilterPresetEnabled(bool enabled);
    void setFilterPresetIndex(int index);
    void setFilterPresetIntensity(int value);
    void setFilterLutEnabled(bool enabled);
    void setFilterLutPath(const QString &path);
    void setFilterLutIntensity(int value);
    void setBeautyEnabled(bool enabled);
    void setBeautySmooth(int value);
    void setBeautyWhitening(int value);
    void setBeautySlimFace(int value);
    void setBeautyBigEye(int value);
    void setBeautyLipstickStrength(int value);
    void setBeautyBlusherStrength(int value);
    void setBeautyLipstickColor(const QColor &color);
    void setBeautyBlusherColor(const QColor &color);
    void setGreenEnabled(bool enabled);
    void setGreenPresetIndex(int index);
    void setGreenTolerance(int value);
    void setGreenSpillSuppression(int value);
    void setGreenFeatherRadius(int value);
    void setGreenBackgroundPath(const QString &path);
    void setBlurEnabled(bool enabled);
    void setBlurIntensity(int value);
    void setReplaceEnabled(bool enabled);
    void setReplaceBackgroundPath(const QString &path);

    void setBeautifyMode(int mode);
    void setLowLatencyMode(bool on);
    void updateControlsEnabled();

    // These emit.
    void applyLowLatencyMode(bool enabled);
    void resetAllEffectsToOff();

    BeautifyMode mode() const { return m_mode; }
    int presetIndex() const { return m_presetIndex; }
    // Preset and LUT strength are remembered separately although there is one intensity slider, so
    // reading that slider cannot give both values.
    int presetIntensity() const { return m_presetIntensity; }
    int lutIntensity() const { return m_lutIntensity; }
    int greenPresetIndex() const { return m_greenPresetIndex; }
    QColor lipstickColor() const { return m_lipstickColor; }
    QColor blusherColor() const { return m_blusherColor; }

    QLabel *titleBar() const { return m_titleBar; }
    QPushButton *closeButton() const { return m_closeButton; }
    // QList::value returns nullptr for an index outside the list, such as -1, where operator[]
    // would assert or read out of bounds. Test the result when the index may be out of range.
    QLabel *modeLabel(int mode) const { return m_modeLabels.value(mode); }
    QTabWidget *tabWidget() const { return m_tabWidget; }
    ToggleSwitch *presetSwitch() const { return m_presetSwitch; }
    ToggleSwitch *lutSwitch() const { return m_lutSwitch; }
    ToggleSwitch *beautySwitch() const { return m_beautySwitch; }
    ToggleSwitch *greenSwitch() const { return m_greenSwitch; }
    ToggleSwitch *blurSwitch() const { return m_blurSwitch; }
    ToggleSwitch *replaceSwitch() const { return m_replaceSwitch; }
    const QList<QPushButton *> &presetButtons() const { return m_presetButtons; }
    QLabel *lutPathLabel() const { return m_lutPathLabel; }
    QPushButton *lutLoadButton() const { return m_lutLoadButton; }
    CustomSlider *intensitySlider() const { return m_intensitySlider; }
    CustomSlider *beautySlider(int row) const { return m_beautySliders.value(row); }
    QToolButton *beautyResetButton(int row) const { return m_beautyResetButtons.value(row); }
    QPushButton *lipstickSwatch() const { return m_lipstickSwatch; }
    QPushButton *blusherSwatch() const { return m_blusherSwatch; }
    const QList<QPushButton *> &greenPresetButtons() const { return m_greenPresetButtons; }
    CustomSlider *greenToleranceSlider() const { return m_greenToleranceSlider; }
    CustomSlider *greenSpillSlider() const { return m_greenSpillSlider; }
    CustomSlider *greenFeatherSlider() const { return m_greenFeatherSlider; }
    QLabel *greenPathLabel() const { return m_greenPathLabel; }
    QPushButton *greenChooseButton() const { return m_greenChooseButton; }
    CustomSlider *blurSlider() const { return m_blurSlider; }
    QLabel *replacePathLabel() const { return m_replacePathLabel; }
    QPushButton *replaceChooseButton() const { return m_replaceChooseButton; }

signals:
    void sig_setResizeOptimizationEnabled(bool enable);
    void sig_beautifyModeChanged(int mode);
    void sig_setBlurEnabled(bool enable);
    void sig_setBlurIntensity(int intensity);
    void sig_setReplaceEnabled(bool enable, const QString &path);
    void sig_replaceBackgroundPathChanged(const QString &path);
    void sig_filterPresetEnabled(bool enabled);
    // Just the position goes out, so the receiver's preset table must follow the order of the
    // buttons, starting at 0.
    void sig_filterPresetChanged(int presetIndex);
    void sig_filterLutEnabled(bool enabled);
    void sig_filterLutPathChanged(const QString &path);
    void sig_filterPresetIntensityChanged(int value);
    void sig_filterLutIntensityChanged(int value);
    void sig_beautyEnabled(bool enabled);
    void sig_beautySmoothChanged(int value);
    void sig_beautyWhiteningChanged(int value);
    void sig_beautySlimFaceChanged(int value);
    void sig_beautyBigEyeChanged(int value);
    void sig_beautyBlemishChanged(int value);
    void sig_beautyUnderEyeChanged(int value);
    void sig_beautyTeethWhiteChanged(int value);
    void sig_beautyEyeBrightenChanged(int value);
    void sig_beautyLipstickColorChanged(const QColor &color);
    void sig_beautyLipstickStrengthChanged(int value);
    void sig_beautyBlusherColorChanged(const QColor &color);
    void sig_beautyBlusherStrengthChanged(int value);
    void sig_greenEnabled(bool enabled);
    void sig_greenPresetColorChanged(int presetIndex);
    void sig_greenToleranceChanged(int value);
    void sig_greenSpillSuppressionChanged(int value);
    void sig_greenFeatherRadiusChanged(int value);
    void sig_greenBackgroundPathChanged(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Press, move and release arrive as separate calls, so what a drag needs between them has to
    // sit in m_dragging and m_dragOffset.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void initOuterFrame();
    void initTitleBar();
    void initContentArea();
    QWidget *createModeRow();
    QWidget *createFilterTab();
    QWidget *createBeautyTab();
    QWidget *createGreenTab();
    QWidget *createBlurTab();
    QWidget *createReplaceTab();
    // The control pointers are nullptr until the create functions have set them, and a connect on
    // a null sender fails with just a warning, so this belongs after they have run.
    void initListeners_ContentArea();

    // There are two results: the page is returned and its layout is written through the argument,
    // so that the caller can add rows to it.
    QWidget *createScrollPage(QVBoxLayout **layout);
    // A transparent row (margins 4, spacing 32) that starts with its caption.
    QWidget *createCaptionRow(const QString &caption, QHBoxLayout **layout, QLabel **captionLabel = nullptr);
    static CustomSlider *createSlider(QWidget *row, int min, int max, int value);
    QWidget *createSwitchRow(const QString &caption, ToggleSwitch **sw);
    QWidget *createSliderRow(const QString &caption, int min, int max, int value, CustomSlider **slider);
    QWidget *createBeautyRow(int row, const QString &caption);
    QWidget *createPathRow(const QString &caption, const QString &buttonText, bool imageButton, QLabel **pathLabel,
                           QPushButton **button);
    QLabel *createCaption(const QString &text, QWidget *parent);
    // Narrows the gaps between the tabs, then the titles, until every title fits the given width.
    void fitTabTitles(int width);
    // Three buttons a row, the first one marked; appends them to `buttons`.
    static QWidget *createButtonGrid(QWidget *parent, const QStringList &texts, QList<QPushButton *> &buttons);
    QToolButton *createResetButton(QWidget *parent);

    // Static and given just the list, so the same code can serve the filter and green screen
    // grids. It cannot reach m_presetIndex or m_greenPresetIndex; storing the index is left to the
    // caller.
    static void markSelected(const QList<QPushButton *> &buttons, int index, bool silent);
    void restyleSwatch(QPushButton *swatch, const QColor &color);
    void switchOffOtherBackgrounds(ToggleSwitch *keep);
    void chooseMakeupColor(bool lipstick);
    // With Qt's file dialog a cancelled choice comes back as a null string, so check isEmpty()
    // before replacing a stored path.
    QString chooseImage();
    // The panel point can be compared with child geometry, while the global one keeps its meaning
    // when the window moves under the cursor.
    bool tryStartDrag(const QPoint &panelPos, const QPoint &globalPos);
    QString replacePathText() const;

    BeautifyMode m_mode = BeautifyMode::Fluency;
    int m_presetIndex = 0;
    // The start values differ, 70 for the preset and 100 for the LUT. As they share a slider, its
    // value has to be reloaded from the matching field when the filter kind changes.
    int m_presetIntensity = 70;
    int m_lutIntensity = 100;
    QColor m_lipstickColor{200, 80, 95};
    QColor m_blusherColor{235, 130, 125};
    int m_greenPresetIndex = 0;
    bool m_dragging = false;
    QPoint m_dragOffset;
    QSize m_panelSize{480, 720};

    FileChooser m_fileChooser;
    ColorChooser m_colorChooser;

    QLabel *m_titleBar = nullptr;
    QPushButton *m_closeButton = nullptr;
    QLabel *m_contentLabel = nullptr;
    QWidget *m_modeRow = nullptr;
    QList<QLabel *> m_modeLabels;
    QTabWidget *m_tabWidget = nullptr;

    ToggleSwitch *m_presetSwitch = nullptr;
    // The container is kept beside its buttons because hiding or disabling a QWidget takes its
    // children along, so one call can switch the whole grid. The row pointers below allow the
    // same.
    QWidget *m_presetGrid = nullptr;
    QList<QPushButton *> m_presetButtons;
    ToggleSwitch *m_lutSwitch = nullptr;
    QWidget *m_lutPathRow = nullptr;
    QLabel *m_lutPathLabel = nullptr;
    QPushButton *m_lutLoadButton = nullptr;
    QWidget *m_intensityRow = nullptr;
    CustomSlider *m_intensitySlider = nullptr;

    ToggleSwitch *m_beautySwitch = nullptr;
    // These lists run in parallel by BeautyRow, so entries must be appended in enum order: index 2
    // is SlimFace in each.
    QList<QWidget *> m_beautyRows;
    QList<QLabel *> m_beautyCaptions;
    QList<CustomSlider *> m_beautySliders;
    QList<QToolButton *> m_beautyResetButtons;
    QPushButton *m_lipstickSwatch = nullptr;
    QPushButton *m_blusherSwatch = nullptr;

    ToggleSwitch *m_greenSwitch = nullptr;
    QWidget *m_greenGrid = nullptr;
    QList<QPushButton *> m_greenPresetButtons;
    QWidget *m_greenToleranceRow = nullptr;
    CustomSlider *m_greenToleranceSlider = nullptr;
    QWidget *m_greenSpillRow = nullptr;
    CustomSlider *m_greenSpillSlider = nullptr;
    QWidget *m_greenFeatherRow = nullptr;
    CustomSlider *m_greenFeatherSlider = nullptr;
    QWidget *m_greenPathRow = nullptr;
    QLabel *m_greenPathLabel = nullptr;
    QPushButton *m_greenChooseButton = nullptr;

    ToggleSwitch *m_blurSwitch = nullptr;
    QWidget *m_blurRow = nullptr;
    CustomSlider *m_blurSlider = nullptr;

    ToggleSwitch *m_replaceSwitch = nullptr;
    // createPathRow returns the row and takes the addresses of the label and button pointers, so
    // one call can set all three.
    QWidget *m_replacePathRow = nullptr;
    QLabel *m_replacePathLabel = nullptr;
    QPushButton *m_replaceChooseButton = nullptr;
};
