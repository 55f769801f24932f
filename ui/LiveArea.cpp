/*
 * Creates live areas through one process-wide factory, falling back to the placeholder.
 */
#include "ui/LiveArea.h"

#include "ui/LiveAreaPlaceholder.h"

namespace {

// GUI thread only, like the pages that create live areas.
LiveArea::Factory &installedFactory()
{
    // Built on first use, so it is ready whenever a caller installs a factory.
    static LiveArea::Factory factory;
    return factory;
}

} // namespace

LiveArea::LiveArea(QWidget *parent)
    : QWidget(parent)
{
}

LiveArea::~LiveArea() = default;

LiveArea *LiveArea::create(Role role, QWidget *parent)
{
    if (const Factory &factory = installedFactory()) {
        // A factory may return null for a role it does not serve.
        if (LiveArea *area = factory(role, parent))
            return area;
    }
    return new LiveAreaPlaceholder(role, parent);
}

void LiveArea::setFactory(Factory factory)
{
    installedFactory() = std::move(factory);
}

LiveArea::Factory LiveArea::factory()
{
    return installedFactory();
}
