#include "GPSMap.h"

#include <QNetworkInformation>
#include <QRegularExpression>
#include <QUrl>
#include <QWebEngineSettings>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <memory>

namespace {

// The "C" locale for reading numbers, whatever locale the program runs in.
locale_t NumberLocale() {
    struct Free {
        void operator()(locale_t l) const { freelocale(l); }
    };
    static const std::unique_ptr<std::remove_pointer_t<locale_t>, Free> c(newlocale(LC_ALL_MASK, "C", nullptr));
    return c.get();
}

QString ScriptNumberText(double v) {
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return QString::number(v, 'g', 17);
}

} // namespace

GPSMap::GPSMap(QWidget* parent) : QWebEngineView(parent), m_connected(&GPSMap::SystemConnected) {
    // The page loads its map library from the files beside it and runs no script from elsewhere; a page
    // loaded from a file needs both switches to read that library and to show the tile server's pictures.
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    connect(this, &QWebEngineView::loadStarted, this, [this] { m_loadAsked = false; });
    connect(this, &QWebEngineView::loadFinished, this, &GPSMap::OnLoadFinished);
}

GPSMap::~GPSMap() {
    // Script answers still on their way arrive while the page ends, after this part of the view has
    // gone: they must find it gone.
    *m_alive = false;
}

bool GPSMap::Create(const QString& windowName, const QRect& rect, QWidget* parent, int id) {
    setParent(parent);
    setWindowTitle(windowName);
    setObjectName(QString::number(id));
    setGeometry(rect);
    show();
    return true;
}

void GPSMap::Navigate(const std::string& pagePath) {
    m_loadAsked = true;
    load(QUrl::fromLocalFile(QString::fromStdString(pagePath)));
}

void GPSMap::Refresh() {
    m_loadAsked = true;
    reload();
}

bool GPSMap::LoadUnderWay() const {
    return m_loadAsked || page()->isLoading();
}

void GPSMap::OnLoadFinished() {
    // A load that was replaced by a newer one ends too; the calls wait for the page that stays.
    if (LoadUnderWay())
        return;
    // The page's load handler (initialize) has run by now, so the calls find the map built.
    std::vector<WaitingCall> calls;
    calls.swap(m_waiting);
    for (const WaitingCall& call : calls)
        RunScript(call.name, call.script);
}

bool GPSMap::SystemConnected() {
    // One attempt to load a reachability backend; a machine without one stays without.
    static const bool loaded = QNetworkInformation::instance() != nullptr ||
                               QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    (void)loaded;
    const QNetworkInformation* info = QNetworkInformation::instance();
    // Without a backend the answer is unknown; the map then tries.
    return info == nullptr || info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

double GPSMap::ScriptNumber(const std::string& text) {
    return strtod_l(text.c_str(), nullptr, NumberLocale());
}

QString GPSMap::ScriptCall(const std::string& function, const std::vector<double>& arguments) {
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
    const QString name = QString::fromStdString(function);
    if (!plainName.match(name).hasMatch())
        return {};
    QStringList numbers;
    for (double v : arguments)
        numbers << ScriptNumberText(v);
    return QStringLiteral("(function () { if (typeof window.%1 !== 'function') { return false; } "
                          "try { window.%1(%2); return true; } catch (e) { return false; } })()")
        .arg(name, numbers.join(QStringLiteral(", ")));
}

bool GPSMap::CallScript(const std::string& function, const std::vector<std::string>& arguments) {
    if (m_connected && !m_connected())
        return false;
    // Before any page is asked for there is no script to call: the call would vanish unanswered.
    if (page()->url().isEmpty() && page()->requestedUrl().isEmpty())
        return false;
    std::vector<double> numbers;
    for (const std::string& text : arguments)
        numbers.push_back(ScriptNumber(text));
    const QString script = ScriptCall(function, numbers);
    if (script.isEmpty())
        return false;
    const QString name = QString::fromStdString(function);
    if (!LoadUnderWay()) {
        RunScript(name, script);
        return true;
    }
    // Sent now, the call would run in the page being replaced, or in the new one before its map is
    // built; either way the marker would end at the page's default point.
    const auto same = std::find_if(m_waiting.begin(), m_waiting.end(),
                                   [&name](const WaitingCall& call) { return call.name == name; });
    if (same != m_waiting.end()) {
        m_waiting.erase(same);
        // Answered later, as a call that ran is: the caller is not re-entered from CallScript.
        QMetaObject::invokeMethod(this, [this, name] { emit scriptCalled(name, false); }, Qt::QueuedConnection);
    }
    m_waiting.push_back({name, script});
    return true;
}

void GPSMap::RunScript(const QString& name, const QString& script) {
    GPSMap* self = this;
    page()->runJavaScript(script, [self, alive = m_alive, name](const QVariant& result) {
        if (*alive)
            emit self->scriptCalled(name, result.toBool());
    });
}
