-- Human resources and payroll: the employee register with its lookup lists,
-- payroll concepts, leave, the dated statutory rates and ISLR brackets, and
-- the payroll runs with their payslips and lines. Dates are kept as the text
-- YYYY-MM-DD that the forms send, so comparisons and the rates' fingerprint
-- read the same day whatever wrote the row.
CREATE TABLE IF NOT EXISTS `hr_employee` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `code` varchar(20) NOT NULL,
  `national_id` varchar(20) NOT NULL DEFAULT '',
  `first_name` varchar(60) NOT NULL,
  `last_name` varchar(60) NOT NULL DEFAULT '',
  `email` varchar(120) NOT NULL DEFAULT '',
  `phone` varchar(30) NOT NULL DEFAULT '',
  `address` text,
  `birth_date` date DEFAULT NULL,
  `hire_date` date NOT NULL,
  `termination_date` date DEFAULT NULL,
  `department_id` int(11) NOT NULL DEFAULT 0,
  `position_id` int(11) NOT NULL DEFAULT 0,
  `base_salary` decimal(14,2) NOT NULL DEFAULT 0,
  `pay_frequency` varchar(20) NOT NULL DEFAULT 'quincenal',
  `bank_code` varchar(10) NOT NULL DEFAULT '',
  `bank_account` varchar(30) NOT NULL DEFAULT '',
  `status` int(11) NOT NULL DEFAULT 1,
  `created_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `idx_hr_employee_code` (`code`),
  UNIQUE KEY `idx_hr_employee_nid` (`national_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `hr_department` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `name` varchar(80) NOT NULL,
  `code` varchar(20) NOT NULL DEFAULT '',
  `status` int(11) NOT NULL DEFAULT 1,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `hr_position` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `department_id` int(11) NOT NULL DEFAULT 0,
  `name` varchar(80) NOT NULL,
  `base_salary` decimal(14,2) NOT NULL DEFAULT 0,
  `status` int(11) NOT NULL DEFAULT 1,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The four attributes that decide an earning's salary character live in the
-- table from the start.
CREATE TABLE IF NOT EXISTS `hr_payroll_concept` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `code` varchar(30) NOT NULL,
  `name` varchar(120) NOT NULL,
  `kind` varchar(20) NOT NULL DEFAULT 'earning',
  `tax_code` varchar(30) NOT NULL DEFAULT '',
  `affects_net` int(11) NOT NULL DEFAULT 1,
  `status` int(11) NOT NULL DEFAULT 1,
  `causa_pago` VARCHAR(20) NOT NULL DEFAULT 'retribucion',
  `regularidad` VARCHAR(20) NOT NULL DEFAULT 'recurrente',
  `moneda` VARCHAR(10) NOT NULL DEFAULT 'VES',
  `soporte_requerido` TINYINT(1) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `hr_salary_assignment` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `employee_id` int(11) NOT NULL,
  `concept_id` int(11) NOT NULL,
  `amount` decimal(14,2) NOT NULL DEFAULT 0,
  `is_percentage` int(11) NOT NULL DEFAULT 0,
  `period` varchar(20) NOT NULL DEFAULT 'quincenal',
  `status` int(11) NOT NULL DEFAULT 1,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `hr_attendance` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `employee_id` int(11) NOT NULL,
  `work_date` date NOT NULL,
  `status` varchar(20) NOT NULL DEFAULT 'present',
  `hours_worked` decimal(8,2) NOT NULL DEFAULT 0,
  `note` varchar(255) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `idx_hr_attendance_day` (`employee_id`, `work_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `hr_leave` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `employee_id` int(11) NOT NULL,
  `leave_type` varchar(30) NOT NULL DEFAULT 'vacacion',
  `from_date` date NOT NULL,
  `to_date` date NOT NULL,
  `days` decimal(8,2) NOT NULL DEFAULT 0,
  `paid` int(11) NOT NULL DEFAULT 1,
  `note` varchar(255) NOT NULL DEFAULT '',
  `status` int(11) NOT NULL DEFAULT 1,
  PRIMARY KEY (`id`),
  KEY `idx_hr_leave_employee` (`employee_id`, `from_date`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `tax_rate_table` (
  `concept_code` varchar(30) NOT NULL,
  `label` varchar(120) NOT NULL DEFAULT '',
  `rate_pct` decimal(8,4) NOT NULL DEFAULT 0,
  `base_kind` varchar(30) NOT NULL DEFAULT 'salary',
  `applies_to` varchar(20) NOT NULL DEFAULT 'employer',
  `effective_from` date NOT NULL,
  `effective_to` date DEFAULT NULL,
  `legal_citation` varchar(255) NOT NULL DEFAULT '',
  `verified` int(11) NOT NULL DEFAULT 0,
  `status` int(11) NOT NULL DEFAULT 1,
  PRIMARY KEY (`concept_code`, `effective_from`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `islr_bracket` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `bracket_type` varchar(20) NOT NULL DEFAULT 'tipo1',
  `from_ut` decimal(14,2) NOT NULL DEFAULT 0,
  `to_ut` decimal(14,2) DEFAULT NULL,
  `pct` decimal(8,4) NOT NULL DEFAULT 0,
  `excess_ut` decimal(14,2) NOT NULL DEFAULT 0,
  `effective_from` date NOT NULL,
  `effective_to` date DEFAULT NULL,
  `legal_citation` varchar(255) NOT NULL DEFAULT '',
  `status` int(11) NOT NULL DEFAULT 1,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `hr_payroll_run` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `period_from` date NOT NULL,
  `period_to` date NOT NULL,
  `frequency` varchar(20) NOT NULL DEFAULT 'quincenal',
  `status` varchar(20) NOT NULL DEFAULT 'draft',
  `employee_count` int(11) NOT NULL DEFAULT 0,
  `total_gross` decimal(16,2) NOT NULL DEFAULT 0,
  `total_deductions` decimal(16,2) NOT NULL DEFAULT 0,
  `total_employer` decimal(16,2) NOT NULL DEFAULT 0,
  `total_net` decimal(16,2) NOT NULL DEFAULT 0,
  `tax_rate_version` varchar(64) NOT NULL DEFAULT '',
  `created_by` varchar(60) NOT NULL DEFAULT '',
  `created_at` varchar(32) NOT NULL DEFAULT '',
  `posted_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `hr_payslip` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `run_id` int(11) NOT NULL,
  `employee_id` int(11) NOT NULL,
  `net_pay` decimal(16,2) NOT NULL DEFAULT 0,
  `issued_at` varchar(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `idx_hr_payslip` (`run_id`, `employee_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `hr_payroll_item` (
  `id` int(11) NOT NULL AUTO_INCREMENT,
  `run_id` int(11) NOT NULL,
  `employee_id` int(11) NOT NULL,
  `concept_code` varchar(30) NOT NULL,
  `kind` varchar(20) NOT NULL,
  `amount` decimal(16,2) NOT NULL DEFAULT 0,
  `rate_pct` decimal(8,4) NOT NULL DEFAULT 0,
  `base_amount` decimal(16,2) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_hr_item_run` (`run_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
