#pragma once

#include <QByteArray>
#include <QMetaMethod>
#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <vector>

namespace test {

// Records, in emission order, every signal of `target` whose name starts with `prefix`, with its
// arguments. It connects to each signal found in the meta-object, so a signal added later is
// recorded without touching the tests.
class SignalRecorder : public QObject {
public:
    struct Emission {
        QByteArray name;
        QVariantList args;
    };

    explicit SignalRecorder(QObject *target, const QByteArray &prefix = QByteArray());

    int qt_metacall(QMetaObject::Call call, int id, void **args) override;

    const std::vector<Emission> &emissions() const { return m_emissions; }
    void clear() { m_emissions.clear(); }
    // Signal names found, in meta-object order.
    QList<QByteArray> signalNames() const;
    // One readable line per emission: name(arg, arg) with bools as true/false, strings quoted
    // and colours as #rrggbb.
    QStringList lines() const;

private:
    std::vector<QMetaMethod> m_signals;
    std::vector<Emission> m_emissions;
};

} // namespace test
