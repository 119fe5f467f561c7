#include "accessible.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStringList>

namespace {

// The menu or menu bar an item is shown in.
QWidget* owningMenu(const QAction* item)
{
    for (QObject* holder : item->associatedObjects())
        if (qobject_cast<QMenu*>(holder) || qobject_cast<QMenuBar*>(holder))
            return static_cast<QWidget*>(holder);
    return nullptr;
}

// A menu item as Qt's own tells it (name, role, state, its submenu, press
// and open), with the description Qt's leaves out.
class MenuItem : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit MenuItem(QAction* item) : item_(item) { }

    bool isValid() const override { return item_ && owner(); }
    QObject* object() const override { return item_; }
    QWindow* window() const override
    {
        QWidget* holder = owner();
        return holder ? holder->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(owner()); }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && item_->menu() ? QAccessible::queryAccessibleInterface(item_->menu()) : nullptr;
    }
    int childCount() const override { return item_->menu() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && item_->menu() && child->object() == item_->menu() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* submenu = child(0);
        return submenu && submenu->rect().contains(x, y) ? submenu : nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QAccessible::Role role() const override
    {
        return item_->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QAccessible::State state() const override;
    QRect rect() const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override { }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    QWidget* owner() const { return item_ ? owningMenu(item_) : nullptr; }

    QPointer<QAction> item_;
};

QAccessible::State MenuItem::state() const
{
    QAccessible::State s;
    QWidget* holder = owner();
    if (!holder->isVisible() || !item_->isVisible())
        s.invisible = true;
    if (auto* menu = qobject_cast<QMenu*>(holder))
        s.focused = menu->activeAction() == item_;
    else if (auto* bar = qobject_cast<QMenuBar*>(holder))
        s.focused = bar->activeAction() == item_;
    s.focusable = !item_->isSeparator();
    s.disabled = item_->isSeparator() || !item_->isEnabled();
    s.checkable = item_->isCheckable();
    s.checked = item_->isChecked();
    s.hasPopup = item_->menu() != nullptr;
    return s;
}

QRect MenuItem::rect() const
{
    QWidget* holder = owner();
    QRect r;
    if (auto* menu = qobject_cast<QMenu*>(holder))
        r = menu->actionGeometry(item_);
    else if (auto* bar = qobject_cast<QMenuBar*>(holder))
        r = bar->actionGeometry(item_);
    return r.translated(holder->mapToGlobal(QPoint(0, 0)));
}

QString MenuItem::text(QAccessible::Text t) const
{
    if (item_->isSeparator())
        return {};
    switch (t) {
    case QAccessible::Name: return Accessible::withoutAccessKey(item_->text());
    case QAccessible::Description: return Accessible::commandPath(item_);
    case QAccessible::Accelerator: return item_->shortcut().toString(QKeySequence::NativeText);
    default: return {};
    }
}

QStringList MenuItem::actionNames() const
{
    if (item_->isSeparator())
        return {};
    return {item_->menu() ? showMenuAction() : pressAction()};
}

void MenuItem::doAction(const QString& actionName)
{
    if (!item_->isEnabled())
        return;
    if (actionName == pressAction()) {
        item_->trigger();
        return;
    }
    if (actionName != showMenuAction())
        return;
    if (item_->menu() && item_->menu()->isVisible())
        item_->menu()->hide();
    else if (auto* menu = qobject_cast<QMenu*>(owner()))
        menu->setActiveAction(item_);
    else if (auto* bar = qobject_cast<QMenuBar*>(owner()))
        bar->setActiveAction(item_);
}

QStringList MenuItem::keyBindingsForAction(const QString& actionName) const
{
    if (actionName != pressAction() || item_->shortcut().isEmpty())
        return {};
    return {item_->shortcut().toString(QKeySequence::NativeText)};
}

QAccessibleInterface* menuItemFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("QAction"))
        return nullptr;
    auto* item = static_cast<QAction*>(object);
    return owningMenu(item) ? new MenuItem(item) : nullptr;
}

}  // namespace

QString Accessible::withoutAccessKey(const QString& caption)
{
    QString text;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&' && i + 1 < caption.size())
            ++i;
        text += caption[i];
    }
    return text;
}

QString Accessible::commandPath(const QAction* item)
{
    QStringList path{withoutAccessKey(item->text())};
    for (QWidget* holder = owningMenu(item); auto* menu = qobject_cast<QMenu*>(holder);
         holder = owningMenu(menu->menuAction()))
        path.prepend(withoutAccessKey(menu->title()));
    // A menu of the menu bar is typed as Alt and its access key.
    QKeySequence typed = item->shortcut();
    if (typed.isEmpty() && qobject_cast<QMenuBar*>(owningMenu(item)))
        typed = QKeySequence::mnemonic(item->text());
    QString described = path.join(" > ");
    if (!typed.isEmpty())
        described += " (" + typed.toString(QKeySequence::NativeText) + ")";
    return described;
}

void Accessible::describeMenuItems()
{
    static const bool installed = (QAccessible::installFactory(menuItemFactory), true);
    (void)installed;
}
