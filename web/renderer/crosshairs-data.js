// The crosshair records shown by the Crosshairs view, in display order.
'use strict';

const CROSSHAIRS = [];
