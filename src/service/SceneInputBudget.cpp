/*
 * Compares a cost with the model's five caps and, when every cap has room, adds it to the totals
 * in spent_.
 */
#include "service/SceneInputBudget.h"

QString SceneInputBudget::check(const SceneInputCost& cost) const {
    struct Cap {
        const char* what;
        int64_t spent, cost, limit;
    } const caps[] = {
        {"materials", spent_.materials, cost.materials, limits_.materials},
        {"meshes", spent_.meshes, cost.meshes, limits_.meshes},
        {"billboards", spent_.billboards, cost.billboards, limits_.billboards},
        {"lights", spent_.lights, cost.lights, limits_.lights},
        {"bytes of scene input", spent_.bytes, cost.bytes, limits_.bytes},
    };
    // Comparing the cost with limit minus spent keeps the sum from overflowing. With limit 10 and
    // spent 8, a cost of 3 is more than 2 and is refused. The first cap passed, in table order,
    // gives the reason.
    for (const Cap& c : caps)
        if (c.cost > c.limit - c.spent)
            return QStringLiteral("the model holds more than %1 %2").arg(c.limit).arg(QLatin1String(c.what));
    return {};
}

QString SceneInputBudget::charge(const SceneInputCost& cost) {
    QString reason = check(cost);
    if (!reason.isEmpty())
        return reason;
    // Reached only when check found room under every cap, so all five totals move together or none
    // does.
    spent_.materials += cost.materials;
    spent_.meshes += cost.meshes;
    spent_.billboards += cost.billboards;
    spent_.lights += cost.lights;
    spent_.bytes += cost.bytes;
    return {};
}
