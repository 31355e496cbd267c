#include "QMFTPUploader.h"
