// The tabs of the Business screen, as data: their ids are the names staff
// roles use in `allowedSuiteTabs`. business.js shows them, staff.js offers
// the ones a role is given by name. Pure: Node imports it too (tests/ui).

// `grant`: how a role reaches the tab: its name in `allowedSuiteTabs` (the
// tab's own id unless given), or a permission.
export const SUITE_TABS = [
  { id: 'customers', label: 'Customers', icon: 'users' },
  { id: 'messages', label: 'Messages', icon: 'comments', grant: { tab: 'customers' } },
  { id: 'payments', label: 'Payments', icon: 'card', grant: { tab: 'customers' } },
  { id: 'hardware', label: 'Hardware', icon: 'print' },
  { id: 'backups', label: 'Backups', icon: 'archive' },
  { id: 'sync', label: 'Team sync', icon: 'sync', grant: { perm: 'canManageSettings' } },
  { id: 'integrations', label: 'Integrations', icon: 'plug', grant: { perm: 'canManageSettings' } },
  { id: 'staff', label: 'Staff', icon: 'shield', grant: { perm: 'canManageUsers' } },
  { id: 'updates', label: 'Updates', icon: 'download' },
  { id: 'support', label: 'Support', icon: 'support' },
  { id: 'about', label: 'About', icon: 'info' },
];

// The tabs a role is given by their own name (the rest come with another
// tab or a permission), in the order the tab bar shows them.
export const ROLE_TABS = SUITE_TABS.filter((t) => !t.grant).map((t) => t.id);

export function suiteTabLabel(id) { return (SUITE_TABS.find((t) => t.id === id) || { label: id }).label; }
