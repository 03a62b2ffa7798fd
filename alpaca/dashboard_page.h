// The dashboard page served at /, built from alpaca/dashboard.html.
#ifndef PLIM_ALPACA_DASHBOARD_PAGE_H
#define PLIM_ALPACA_DASHBOARD_PAGE_H

extern const char kDashboardPage[];

#endif
