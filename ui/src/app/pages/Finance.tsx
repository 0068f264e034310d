// The finance page module, loaded when the page first opens.

import Finance from './finance/Finance';

export { NO_AGREEMENT_HINT } from './finance/Finance';
export default Finance;
