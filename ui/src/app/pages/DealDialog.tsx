// The deal dialog module, loaded when a deal is first closed from a listing.

import { DealDialog } from './deal/DealDialog';

export default DealDialog;
