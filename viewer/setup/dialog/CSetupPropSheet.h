#pragma once

#include "viewer/setup/ModelFamily.h"

#include <QWidget>

#include <string>
#include <vector>

class QTabWidget;
class SetupPageBase;

// The setup dialog's sheet: the pages on a tab control whose strip is white right of the tabs. A
// page's controls are made when the sheet first activates it.
class CSetupPropSheet : public QWidget {
public:
    explicit CSetupPropSheet(QWidget* parent = nullptr);

    void SetCardPath(const std::string& cardPath) { m_cardPath = cardPath; }
    void AddPage(SetupPageBase* page);
    // Tab control and tab texts for the family.
    void OnInitDialog(ModelFamily family);
    void SetActivePage(int index);
    int GetActiveIndex() const;
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    QTabWidget* GetTabControl() const { return m_tabs; }

    // The strip's left edge for a family: 278 with four tabs, 402 with five.
    static int StripLeftOf(ModelFamily family) { return family == ModelFamily::Compact ? 278 : 402; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string m_cardPath;
    QTabWidget* m_tabs = nullptr;
    std::vector<SetupPageBase*> m_pages;
};

// Sets the text of one tab of the sheet.
bool SetTabCaption(CSetupPropSheet* sheet, int index, const QString& text);
