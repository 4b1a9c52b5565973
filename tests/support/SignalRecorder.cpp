/*
 * Records signals without a moc-generated slot for any of them. The constructor connects each
 * matching signal to an invented slot number just past QObject's own methods, and qt_metacall
 * turns that number back into an index into m_signals. The order of m_signals is therefore the key
 * between the two and must not change once connected.
 */
#include "support/SignalRecorder.h"

#include <QColor>
#include <QMetaMethod>

namespace test {

SignalRecorder::SignalRecorder(QObject *target, const QByteArray &prefix)
{
    const QMetaObject *meta = target->metaObject();
    const int slotBase = QObject::staticMetaObject.methodCount();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        // A signal with default arguments also exists without them; its clones fire together with it.
        if (method.methodType() != QMetaMethod::Signal || !method.name().startsWith(prefix)
            || (method.attributes() & QMetaMethod::Cloned))
            continue;
        // Taken before the push, so it names the entry about to be added: the third signal gets
        // slotBase + 2.
        const int slot = slotBase + static_cast<int>(m_signals.size());
        m_signals.push_back(method);
        // Direct, because the argument pointers are valid only during the emission; recording thus
        // happens on the emitting thread.
        QMetaObject::connect(target, i, this, slot, Qt::DirectConnection);
    }
}

int SignalRecorder::qt_metacall(QMetaObject::Call call, int id, void **args)
{
    // The base class takes off its own method count, so slotBase + 2 comes back as 2; a negative
    // id means it handled the call itself.
    id = QObject::qt_metacall(call, id, args);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod)
        return id;
    if (id < static_cast<int>(m_signals.size())) {
        const QMetaMethod &method = m_signals[static_cast<size_t>(id)];
        Emission emission{method.name(), {}};
        // args[0] is the place for a return value, so parameter p sits at p + 1. QVariant copies
        // the value.
        for (int p = 0; p < method.parameterCount(); ++p)
            emission.args << QVariant(method.parameterMetaType(p), args[p + 1]);
        m_emissions.push_back(std::move(emission));
    }
    return id - static_cast<int>(m_signals.size());
}

QList<QByteArray> SignalRecorder::signalNames() const
{
    QList<QByteArray> names;
    for (const QMetaMethod &m : m_signals)
        names << m.name();
    return names;
}

QStringList SignalRecorder::lines() const
{
    QStringList out;
    for (const Emission &e : m_emissions) {
        QStringList args;
        for (const QVariant &v : e.args) {
            switch (v.metaType().id()) {
            case QMetaType::Bool: args << (v.toBool() ? "true" : "false"); break;
            case QMetaType::QString: args << '"' + v.toString() + '"'; break;
            case QMetaType::QColor: args << v.value<QColor>().name(); break;
            default: args << v.toString(); break;
            }
        }
        out << QString::fromLatin1(e.name) + '(' + args.join(", ") + ')';
    }
    return out;
}

} // namespace test
