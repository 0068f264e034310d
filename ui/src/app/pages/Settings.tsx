// The settings page module, loaded when the page first opens.

import Settings from './settings/Settings';

export default Settings;
