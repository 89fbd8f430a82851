/* SPDX-License-Identifier: Apache-2.0 */
/* tarn_progress.h - the progress reports of a burn, as the callback given to
 * TARN_API_StartBurn or TARN_API_BURN_START receives them. Part of the public
 * interface (tarn_api.h includes it); the library reports with the same
 * numbers internally. */
#ifndef TARN_PROGRESS_H
#define TARN_PROGRESS_H

/* The message type of a report; the text that comes with it is described on
 * each value. "decimal" is an unsigned decimal number as text. */
enum ProgressMsgType {
    MSG_JOB_START = 1,          /* a job started on the port; empty */
    MSG_FILE_START = 2,         /* an entry of the burn list starts; its name */
    MSG_HANDSHAKE = 3,          /* handshaking with the device; empty */
    MSG_CONNECT = 4,            /* connecting; empty */
    MSG_CHANGE_BAUD = 5,        /* changing the line rate; empty */
    MSG_UPDATE_PTABLE = 6,      /* updating the partition table; empty */
    MSG_ERASE = 7,              /* erasing; empty */
    MSG_DOWNLOAD_START = 8,     /* a download starts; empty */
    MSG_DOWNLOAD_PERCENT = 9,   /* download progress; decimal percentage 0..100, sent when it changes */
    MSG_DOWNLOAD_END = 10,      /* a download ended; empty */
    MSG_READ_START = 11,        /* a read-back starts; the name of what is read */
    MSG_READ_PERCENT = 12,      /* read-back progress; decimal percentage, sent when it changes */
    MSG_READ_END = 13,          /* a read-back ended; empty */
    MSG_RESET = 14,             /* the device is reset; empty */
    MSG_POWER_OFF = 15,         /* the device is powered off; empty */
    MSG_FILE_END = 16,          /* an entry of the burn list ended; decimal */
    MSG_JOB_END = 17,           /* the job ended; decimal result code, 0 for success */
    MSG_JOB_CLEAR = 18,         /* the port's display may be cleared; empty */
    MSG_PORT_ERROR = 19,        /* the port failed (device removed, AT step); decimal code */
    MSG_CALI_BACKUP_BEGIN = 20, /* never delivered: kept as the port's backup state */
    MSG_CALI_BACKUP_DONE = 21,  /* never delivered: kept as the port's backup state */
    MSG_CALI_REPORTED = 22,     /* never delivered */
    MSG_DEVICE_UID = 23         /* the device's UID was read; the UID */
};

/* Progress report: the COM port number, a ProgressMsgType and its text. The
 * text is valid only during the call. All reports of a burn arrive on one
 * library thread, one at a time, never on the thread that started the burn. */
typedef void (*ProgressCallback)(unsigned int port, unsigned int type, const char* text);

#endif
