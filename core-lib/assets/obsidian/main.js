/* @@time-log-parser@@ */
