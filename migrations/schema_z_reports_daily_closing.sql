-- Cash-box closings: one row per save (several closings of a day may
-- exist); the newest row is the previous closing of every later day.

CREATE TABLE IF NOT EXISTS `daily_closing` (
  `closing_id` int(11) NOT NULL AUTO_INCREMENT,
  `last_day_closing` double NOT NULL,
  `cash_in` double NOT NULL,
  `cash_out` double NOT NULL,
  `date` varchar(250) NOT NULL,
  `amount` double NOT NULL,
  `adjustment` double NULL,
  `status` int(11) NOT NULL,
  PRIMARY KEY (`closing_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
