// The customer preview module, loaded when a preview first opens.

import { Preview } from './preview/Preview';

export default Preview;
