#include "widgets/CustomAdjustCameraCard.h"

#include "widgets/CustomSlider.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>

namespace {

// The caption column of the Chinese texts the card was laid out for, and the gaps between the
// card's parts (a wider column narrows them down to the least).
constexpr int kCaptionWidth = 52;
constexpr int kSpacing = 8;
constexpr int kMinSpacing = 2;

// Disabled, the buttons take the slider's grey: under an automatic mode they do nothing, and a
// lighter look than the working one read as "active".
const char *const kStepButtonStyle =
    "QPushButton { background: transparent; min-width: 20px; max-width: 20px; min-height: 18px;"
    " max-height: 18px; border: 1px solid rgba(180,180,180,255); border-radius: 6px;"
    " color: rgba(180,180,180,255); font-size: 14px; padding: 0px; }"
    "QPushButton:hover { color: white; border: 1px solid white; }"
    "QPushButton:disabled { color: grey; border: 1px solid grey; }";

const char *const kResetButtonStyle =
    "QToolButton { background: transparent; min-width: 12px; max-width: 12px; min-height: 12px;"
    " max-height: 12px; border: 1px solid rgba(180,180,180,255); border-radius: 6px; }"
    "QToolButton:hover { min-width: 14px; max-width: 14px; min-height: 14px; max-height: 14px;"
    " border: 1px solid white; }"
    "QToolTip { background-color: white; color: black; font-size: 10px; min-width: 40px;"
    " min-height: 16px; qproperty-alignment: AlignCenter; }";

const char *const kValueEditStyle =
    "QLineEdit { min-width: 36px; max-width: 36px; min-height: 24px; max-height: 24px;"
    " background-color: rgba(30,30,30,255); color: rgba(220,220,220,255); font-size: 12px;"
    " border: 1px solid rgba(180,180,180,255); border-radius: 4px; padding: 0px 4px; }"
    "QLineEdit:focus { border: 1px solid white; background-color: rgba(40,40,40,255); }"
    "QLineEdit:hover { border: 1px solid white; }"
    "QLineEdit:disabled { background-color: rgba(60,60,60,255); color: #888888;"
    " border: 1px solid #666666; }";

const char *const kComboStyle =
    "QComboBox { background-color: black; color: white; border: 1px solid #444444;"
    " border-radius: 4px; padding: 2px; min-height: 20px; font-size: 10px; font-weight: bold; }"
    "QComboBox:focus { border: 1px solid white; }"
    "QComboBox:disabled { color: grey; }"
    "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: 12px;"
    " border-left: 1px solid #444444; }"
    "QComboBox::down-arrow { image: url(:/res/picture/BottomArrow.png); width: 10px; height: 10px; }"
    "QComboBox QAbstractItemView { background-color: #333333; border: 1px solid #444444;"
    " color: white; selection-background-color: white; selection-color: black; outline: 0px; }"
    "QComboBox QAbstractItemView::item { min-height: 24px; color: white; }"
    "QComboBox QAbstractItemView::item:hover { background-color: white; color: black; }"
    "QComboBox QAbstractItemView::item:selected { background-color: white; color: black; }";

} // namespace

CustomAdjustCameraCard::CustomAdjustCameraCard(QWidget *parent) : QLabel(parent)
{
    buildLayout();
    connectSignals();
    m_debounceTimer.setSingleShot(true);
    m_debounceTimer.setInterval(30);
    // A coarse timer may fire up to 5 % early, which would cut the quiet period a drag must keep
    // before the camera hears of it.
    m_debounceTimer.setTimerType(Qt::PreciseTimer);
    setMinimumHeight(75);
}

void CustomAdjustCameraCard::buildLayout()
{
    setStyleSheet("background-color: #1c1c1c;border-radius: 0px;");
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(4, 0, 4, 0);
    m_layout->setSpacing(kSpacing);

    m_captionLabel = new QLabel(tr("默认:"), this);
    m_captionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_captionLabel->setStyleSheet("QLabel { background: transparent; color: white; font-size: 12px; }"
                                  "QLabel:disabled { color: #999999; }");
    applyCaptionConstraints();
    m_captionLabel->installEventFilter(this);

    m_minusButton = new QPushButton("-", this);
    m_minusButton->setStyleSheet(kStepButtonStyle);

    m_slider = new CustomSlider(this);
    m_slider->setOrientation(Qt::Horizontal);

    m_plusButton = new QPushButton("+", this);
    m_plusButton->setStyleSheet(kStepButtonStyle);

    m_resetButton = new QToolButton(this);
    m_resetButton->setIcon(QIcon(":/res/picture/reset.png"));
    m_resetButton->setToolTip(tr("重置"));
    m_resetButton->setStyleSheet(kResetButtonStyle);
    m_resetButton->setVisible(false);

    m_valueEdit = new QLineEdit(this);
    m_valueEdit->setValidator(new QIntValidator(-999, 999, m_valueEdit));
    m_valueEdit->setAlignment(Qt::AlignCenter);
    m_valueEdit->setStyleSheet(kValueEditStyle);

    m_comboBox = new QComboBox(this);
    m_comboBox->setStyleSheet(kComboStyle);
    m_comboBox->setVisible(false);

    m_layout->addWidget(m_captionLabel, 1);
    m_layout->addWidget(m_minusButton, 1);
    m_layout->addWidget(m_slider, 9);
    m_layout->addWidget(m_plusButton, 1);
    m_layout->addWidget(m_resetButton, 1);
    m_layout->addWidget(m_valueEdit, 1);
    m_layout->addWidget(m_comboBox, 1);
}

void CustomAdjustCameraCard::applyCaptionConstraints()
{
    const int width = std::max(m_captionWidth, labelWidthHint());
    m_captionLabel->setMinimumSize(width, 24);
    m_captionLabel->setMaximumSize(width, QWIDGETSIZE_MAX);
    m_captionLabel->setWordWrap(m_captionLabel->fontMetrics().horizontalAdvance(m_captionLabel->text()) > width);
    // A column wider than the Chinese captions needed takes its room from the gaps between the
    // card's parts, so that the slider's track keeps the length it has in Chinese.
    int gaps = -1;
    for (int i = 0; i < m_layout->count(); ++i) {
        const QWidget *w = m_layout->itemAt(i)->widget();
        gaps += w && !w->isHidden() ? 1 : 0;
    }
    const int growth = width - kCaptionWidth;
    int spacing = kSpacing;
    if (growth > 0 && gaps > 0)
        spacing = std::max(kMinSpacing, kSpacing - (growth + gaps - 1) / gaps);
    m_layout->setSpacing(spacing);
}

int CustomAdjustCameraCard::labelWidthHint() const
{
    // The style sheet sets the caption's font size; measure in the font it will draw with.
    m_captionLabel->ensurePolished();
    // A caption wider than the column wraps between its words: its longest word must fit.
    const QFontMetrics metrics = m_captionLabel->fontMetrics();
    int widest = 0;
    for (const QString &word : m_captionLabel->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return std::max(kCaptionWidth, widest);
}

void CustomAdjustCameraCard::setLabelWidth(int width)
{
    m_captionWidth = width;
    if (m_captionLabel->isVisibleTo(this))
        applyCaptionConstraints();
}

void CustomAdjustCameraCard::connectSignals()
{
    connect(&m_debounceTimer, &QTimer::timeout, this, [this] { emit valueChanged(m_pendingValue, false); });
    // "-" and "+" step from what the camera has. A slider value still waiting for its quiet
    // period goes first: the handler steps from the knob, and the waiting value must not land
    // after the step and undo it.
    connect(m_minusButton, &QPushButton::clicked, this, [this] {
        sendPendingValue();
        emit minEvent();
    });
    connect(m_plusButton, &QPushButton::clicked, this, [this] {
        sendPendingValue();
        emit addEvent();
    });
    connect(m_slider, &CustomSlider::mouseRelease, this, [this] { emit mouseRelease(false); });
    // Every value the user puts on the slider (a drag, a click on the track, a key) arrives here
    // snapped. The box shows it at once; the camera hears of it once the knob has rested.
    connect(m_slider, &CustomSlider::calibratedValue, this, [this](int v) {
        m_pendingValue = v;
        m_debounceTimer.start();
        const QSignalBlocker block(m_valueEdit);
        m_valueEdit->setText(QString::number(v));
    });
    // A newer choice replaces a slider value that has not gone out yet, and a number still being
    // typed: the box shows the reset's value.
    connect(m_resetButton, &QToolButton::clicked, this, [this] {
        m_debounceTimer.stop();
        m_typing = false;
        emit resetEvent(false);
    });
    // While the user types, the box is theirs: the camera's answers move the knob but leave the
    // text alone, or an answer to "-3" would turn the "-" into "0" under the next key. Only a
    // whole number inside the range goes out as it is typed ("-" or "1" of "150" in 100..500
    // wait); when typing ends the number is put inside the range and sent, and once the box lets
    // go of the keyboard it shows the camera's value again.
    connect(m_valueEdit, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_typing = true;
        bool whole = false;
        const int typed = text.toInt(&whole);
        if (m_valueEdit->isVisible() && whole && typed >= m_slider->minimum() && typed <= m_slider->maximum()) {
            m_debounceTimer.stop();
            m_slider->setValue(typed);
            emit valueChanged(typed, false);
        }
    });
    connect(m_valueEdit, &QLineEdit::editingFinished, this, [this] { finishTyping(); });
    m_valueEdit->installEventFilter(this);
    connect(m_comboBox, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        if (m_comboBox->isVisible())
            emit combBoxCurTextChanged(text);
    });
}

int CustomAdjustCameraCard::value() const
{
    return m_slider ? m_slider->value() : 0;
}

int CustomAdjustCameraCard::singleStep() const
{
    return m_slider ? m_slider->singleStep() : 0;
}

void CustomAdjustCameraCard::setValue(int value)
{
    m_slider->setValue(value);
    if (!m_typing)
        showInBox(value);
}

void CustomAdjustCameraCard::showInBox(int value)
{
    const QSignalBlocker block(m_valueEdit);
    m_valueEdit->setText(QString::number(value));
}

void CustomAdjustCameraCard::finishTyping()
{
    if (!m_typing)
        return;
    m_typing = false;
    bool whole = false;
    const int typed = m_valueEdit->text().toInt(&whole);
    // A box that went away or was switched off under the user's hand sends nothing; neither does
    // a text that never became a number. The box then shows the knob's value.
    if (!whole || !m_valueEdit->isVisible() || !m_valueEdit->isEnabled()) {
        showInBox(m_slider->value());
        return;
    }
    const int kept = std::clamp(typed, m_slider->minimum(), m_slider->maximum());
    showInBox(kept);
    // A number inside the range went out as it was typed, and the knob has shown it since, unless
    // the camera has changed meanwhile: then it goes again. One put inside the range always goes.
    // The knob goes there as a drag would put it, so that "+" and "-" step from it before the
    // camera has answered.
    if (kept == typed && kept == m_slider->value())
        return;
    m_debounceTimer.stop();
    m_slider->setValue(kept);
    emit valueChanged(kept, false);
}

void CustomAdjustCameraCard::sendPendingValue()
{
    if (!m_debounceTimer.isActive())
        return;
    m_debounceTimer.stop();
    emit valueChanged(m_pendingValue, false);
}

void CustomAdjustCameraCard::updatePageStep()
{
    const int page = (m_slider->maximum() - m_slider->minimum()) / 10;
    m_slider->setPageStep(page > 0 ? page : 1);
}

void CustomAdjustCameraCard::setMinimum(int min)
{
    m_slider->setMinimum(min);
    updatePageStep();
}

void CustomAdjustCameraCard::setMaximum(int max)
{
    m_slider->setMaximum(max);
    updatePageStep();
}

void CustomAdjustCameraCard::setSingleStep(int step)
{
    m_slider->setSingleStep(step);
}

void CustomAdjustCameraCard::setLabelText(const QString &text)
{
    m_captionLabel->setText(text);
    if (m_captionLabel->isVisibleTo(this))
        applyCaptionConstraints();
}

void CustomAdjustCameraCard::setLabelVisible(bool visible)
{
    if (visible) {
        // Hiding pins the caption to 0 x 0; showing it must undo that or it stays invisible.
        applyCaptionConstraints();
        m_captionLabel->setVisible(true);
    } else {
        m_captionLabel->setVisible(false);
        m_captionLabel->setFixedSize(0, 0);
    }
}

void CustomAdjustCameraCard::setResetButtonVisible(bool visible)
{
    m_resetButton->setVisible(visible);
}

void CustomAdjustCameraCard::setLineEditVisible(bool visible)
{
    m_valueEdit->setVisible(visible);
}

void CustomAdjustCameraCard::setComboVisible(bool visible)
{
    m_comboBox->setVisible(visible);
}

void CustomAdjustCameraCard::setComboItems(const QStringList &items)
{
    const QSignalBlocker block(m_comboBox);
    m_comboBox->clear();
    m_comboBox->addItems(items);
}

void CustomAdjustCameraCard::setComboCurrentText(const QString &text)
{
    m_slider->setCustomText(text);
    {
        const QSignalBlocker block(m_comboBox);
        m_comboBox->setCurrentText(text);
    }
    m_slider->update();
    m_comboBox->update();
}

void CustomAdjustCameraCard::setSliderShowCustomText(bool show)
{
    m_slider->setShowCustomText(show);
}

void CustomAdjustCameraCard::setSliderFontSize(int size)
{
    m_slider->setTextFontSize(size);
}

void CustomAdjustCameraCard::setCardStyleSheet(const QString &sheet)
{
    if (!sheet.isEmpty())
        setStyleSheet(sheet);
}

void CustomAdjustCameraCard::setCardEnabled(bool enabled)
{
    setEnabled(enabled);
    m_captionLabel->setEnabled(enabled);
    m_minusButton->setEnabled(enabled);
    m_slider->setEnabled(enabled);
    m_plusButton->setEnabled(enabled);
    m_resetButton->setEnabled(enabled);
}

void CustomAdjustCameraCard::setAutoMode(bool autoMode)
{
    m_autoMode = autoMode;
}

bool CustomAdjustCameraCard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_captionLabel && event->type() == QEvent::MouseButtonPress && isEnabled()) {
        m_debounceTimer.stop();
        m_typing = false;
        emit resetEvent(false);
    }
    // Leaving the box ends the typing like Return does, also where Return never came or the text
    // is no number. An opened context menu is no leaving.
    if (watched == m_valueEdit && event->type() == QEvent::FocusOut
        && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
        finishTyping();
    return QLabel::eventFilter(watched, event);
}

void CustomAdjustCameraCard::paintEvent(QPaintEvent *)
{
    // The card is a container: only the style sheet's background is drawn, never label text.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
