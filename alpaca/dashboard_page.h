// The dashboard page served at /, built from alpaca/dashboard.html, and its
// script at /dashboard.js, from alpaca/dashboard.js.
#ifndef PLIM_ALPACA_DASHBOARD_PAGE_H
#define PLIM_ALPACA_DASHBOARD_PAGE_H

extern const char kDashboardPage[];
extern const char kDashboardScript[];

#endif
